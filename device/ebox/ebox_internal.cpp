#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"
#include "qarnc_string.h"

#include <cstdio>
#include <cstring>

namespace velm_ebox {

void copyCut(char *dst, int size, const char *src)
{
    if (dst == nullptr || size < 1) {
        return;
    }
    if (src == nullptr) {
        src = "";
    }
    size_t n = strnlen(src, static_cast<size_t>(size) - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

int gate(EBoxUnitHandle *h)
{
    if (h->ErrorProcessGet == nullptr) {
        return 1;
    }
    int inError = 0;
    if (!h->ErrorProcessGet(h, &inError)) {
        return -1;
    }
    return inError ? 0 : 1;
}

int splitDevices(const char *text, SzList **list)
{
    if (text == nullptr || list == nullptr || *list == nullptr) {
        return 0;
    }
    if (text[0] == '\0') {
        return 1;
    }
    return QARNCStrSep(text, ",", list) >= 0 ? 1 : 0;
}

}  // namespace velm_ebox

#include <cerrno>
#include <cstdlib>
#include <string>
#include <syslog.h>
#include <time.h>

namespace velm_ebox {

void pause(unsigned int us)
{
    QARNCProcSleepUs(us, nullptr);
}

int modify3xxx(EBoxUnitHandle *h, unsigned int clear, unsigned int set, bool setErrors)
{
    if (h->Wait != nullptr && !h->Wait(h)) {
        if (setErrors) {
            QARNC_ERR(VelmErrOperationFailed);
        } else {
            QARNC_LOG(LOG_ERR, "Wait fail");
        }
        return 0;
    }
    int result = 0;
    unsigned int word = 0;
    if (VELMEBox3xxxAllInputInfoGet(h, &word)) {
        word = (word & ~clear) | set;
        result = VELMEBoxGpioInfoSet(h, word, 0) ? 1 : 0;
    }
    if (h->Signal != nullptr && !h->Signal(h)) {
        if (setErrors) {
            QARNC_ERR(VelmErrOperationFailed);
        } else {
            QARNC_LOG(LOG_ERR, "Signal fail");
        }
    }
    return result;
}

int pinField9705(EBoxUnitHandle *h, int pin, unsigned int *field)
{
    if (h->GpioPinEncode == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    *field = h->GpioPinEncode(h, pin);
    if (*field == 0xFF) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    return 1;
}

int modify9705(EBoxUnitHandle *h, int pin, unsigned int field, unsigned int clear, unsigned int set)
{
    if (h->Wait != nullptr && !h->Wait(h)) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    int result = 0;
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(pin, h, &value, 0)) {
        QARNC_ERR(VelmErrOperationFailed);
    } else {
        // Bits 10-14 of a stray value would address another pin.
        unsigned int word = ((value & 0xFFu) & ~clear) | set;
        if (pin == 20) {
            word &= ~0x10u;
        }
        word |= field;
        if (VELMEBoxGpioInfoSet(h, word, 0)) {
            result = 1;
        } else {
            QARNC_ERR(VelmErrOperationFailed);
        }
    }
    if (h->Signal != nullptr && !h->Signal(h)) {
        QARNC_ERR(VelmErrOperationFailed);
    }
    return result;
}

}  // namespace velm_ebox

int velm_ebox::prelude9705(EBoxUnitHandle *h, int failure, int inError, bool unreadableCode, int *result)
{
    if (h == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        *result = failure;
        return 0;
    }
    int g = gate(h);
    if (g < 0) {
        if (unreadableCode) {
            QARNC_ERR(VelmErrOperationFailed);
        }
        *result = failure;
        return 0;
    }
    if (g == 0) {
        *result = inError;
        return 0;
    }
    return 1;
}

int velm_ebox::powerButtonCheck(EBoxUnitHandle *h, int *disable, bool unreadableCode)
{
    if (h->IsPowerBtnDisabled == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    *disable = *disable != 0 ? 1 : 0;
    int state = h->IsPowerBtnDisabled(h);
    if (state < 0) {
        if (unreadableCode) {
            QARNC_ERR(VelmErrOperationFailed);
        }
        return 0;
    }
    return state == *disable ? 1 : -1;
}

bool velm_ebox::placeHandle(EBoxUnitHandle *h, int number, const char *hostDir, const char *info)
{
    h->number = number;
    copyCut(h->gpioPath, sizeof(h->gpioPath), (std::string(hostDir) + "velm_pm_gpio").c_str());
    copyCut(h->infoPath, sizeof(h->infoPath), info);
    h->Semid = -1;
    if (!VELMEBox3xxxSemGet(h, &h->Semid)) {
        h->Semid = -1;
        return false;
    }
    return true;
}

int velm_ebox::gpioFileValue(EBoxUnitHandle *h, unsigned int *value)
{
    char text[32];
    if (!VELMEBoxGpioFileRead(h->gpioPath, text, sizeof(text))) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    *value = static_cast<unsigned int>(strtoul(text, nullptr, 16));
    return 1;
}

int velm_ebox::inputBit(EBoxUnitHandle *h, int pin, int bit)
{
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(pin, h, &value, 1)) {
        QARNC_ERR(VelmErrOperationFailed);
        return -1;
    }
    return static_cast<int>((value >> bit) & 1u);
}
