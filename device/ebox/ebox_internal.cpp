/*
 * Shared helpers of the expansion-unit code: cut string copies, the error-state gate, semaphore
 * handling around GPIO read-modify-write, and small readers of information and GPIO files. gate,
 * gated and prelude9705 turn the error-state check into either go-on or a ready result. The modify
 * helpers run inside underSemaphore: they read the current word, change bits and write the whole
 * word back with VELMEBoxGpioInfoSet. The host semaphore's ID lives in the handle's Semid, which
 * stays -1 until VELMEBox3xxxSemGet supplies it. Depending on each helper's record flag, a failure
 * is either logged at the caller's site or recorded as an error code.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"
#include "qarnc_string.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace velm_ebox {

// Copies at most size-1 bytes and always terminates: size 4 and "abcdef" give "abc", and a NULL
// src gives an empty string.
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

// A handle without ErrorProcessGet is never gated; a failed read of the state gives -1, which is
// kept apart from being in the error state.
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

// A NULL handle counts as an unreadable state, so *result gets failure; *result is written only
// when 0 is returned.
int gated(EBoxUnitHandle *h, int failure, int inError, int *result)
{
    const int g = h != nullptr ? gate(h) : -1;
    if (g <= 0) {
        *result = g == 0 ? inError : failure;
        return 0;
    }
    return 1;
}

// Returns IsPowerOn's own result unchanged; only a missing slot gives -1.
int powerState(EBoxUnitHandle *h, const unsigned int *inputs, QARNCLogSite site)
{
    if (h->IsPowerOn == nullptr) {
        QARNC_LOG_AT(site, LOG_ERR, "IsPowerOn is not implemented");
        return -1;
    }
    return h->IsPowerOn(h, inputs);
}

// The member pointers choose which column to return, so one helper serves every numeric field of
// both tables; the first family's table is searched before the second's.
int chipModelNumber(EBoxUnitHandle *h, int EBox3xxxModelRow::*first, int EBox9705ModelRow::*second)
{
    if (h == nullptr || gate(h) != 1 || h->UniqueGet == nullptr) {
        return -1;
    }
    const char *display = h->UniqueGet(h);
    if (const EBox3xxxModelRow *a = EBox3xxxModelFindDisplay(display)) {
        return a->*first;
    }
    if (const EBox9705ModelRow *b = EBox9705ModelFindDisplay(display)) {
        return b->*second;
    }
    return -1;
}

int hostInfoValue(EBoxUnitHandle *h, const char *key, char *buf, int size, QARNCLogSite site)
{
    if (h == nullptr || buf == nullptr || size < 32) {
        return 0;
    }
    if (!VELMEBoxHostInfoValueGet(key, h->infoPath, buf, size)) {
        QARNC_LOG_AT(site, LOG_ERR, "Failed to get %s of host %u", key, static_cast<unsigned>(h->number));
        return 0;
    }
    return 1;
}

// get points to a function-pointer member of the handle, so one helper can read any identity slot;
// the value stays in buf, and a copy cut to the field's 32 bytes goes into the record.
int hostInfoIdFill(EBoxHostInfo *info, int (*EBoxUnitHandle::*get)(EBoxUnitHandle *, char *, int),
                   char (EBoxHostInfo::*field)[32], char *buf, int size)
{
    if (info == nullptr || buf == nullptr || size < 1 || info->unit.*get == nullptr) {
        return 0;
    }
    if (!(info->unit.*get)(&info->unit, buf, size)) {
        return 0;
    }
    copyCut(info->*field, sizeof(info->*field), buf);
    return 1;
}

int splitDevices(const char *text, SzList **list)
{
    if (text == nullptr || list == nullptr || *list == nullptr) {
        return 0;
    }
    // An empty text succeeds and leaves *list as it was; otherwise only a negative QARNCStrSep
    // result fails.
    if (text[0] == '\0') {
        return 1;
    }
    return QARNCStrSep(text, ",", list) >= 0 ? 1 : 0;
}

}  // namespace velm_ebox

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/sem.h>
#include <syslog.h>
#include <time.h>

namespace velm_ebox {

void pause(unsigned int us)
{
    QARNCProcSleepUs(us, nullptr);
}

int semStep3xxx(EBoxUnitHandle *h, short step, QARNCLogSite site)
{
    if (h == nullptr) {
        return 0;
    }
    // The set is looked up only while Semid is negative, so later calls reuse it.
    if (h->Semid < 0 && !VELMEBox3xxxSemGet(h, &h->Semid)) {
        h->Semid = -1;
        QARNC_LOG_AT(site, LOG_ERR, "VELMEBox3xxxSemGet fail\n");
        return 0;
    }
    // Acts on semaphore 0 of the set with SEM_UNDO, so the kernel reverses the step if the process
    // exits holding it; semop is retried when a signal interrupts it.
    sembuf op{0, step, SEM_UNDO};
    int rc;
    do {
        rc = semop(h->Semid, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        QARNC_LOG_AT(site, LOG_ERR, "semop fail semid %d errno %d\n", h->Semid, errno);
        return 0;
    }
    return 1;
}

bool semWait(EBoxUnitHandle *h, bool record, QARNCLogSite site)
{
    // A handle without Wait goes on without locking.
    if (h->Wait == nullptr || h->Wait(h)) {
        return true;
    }
    if (record) {
        QARNC_ERR_AT(site, VelmErrOperationFailed);
    } else {
        QARNC_LOG_AT(site, LOG_ERR, "Wait fail");
    }
    return false;
}

void semSignal(EBoxUnitHandle *h, bool record, QARNCLogSite site)
{
    // A failed Signal is reported but leaves the caller's result alone, since underSemaphore
    // returns the step's value either way.
    if (h->Signal == nullptr || h->Signal(h)) {
        return;
    }
    if (record) {
        QARNC_ERR_AT(site, VelmErrOperationFailed);
    } else {
        QARNC_LOG_AT(site, LOG_ERR, "Signal fail");
    }
}

int writeWords(EBoxUnitHandle *h, std::initializer_list<unsigned int> words, unsigned int pauseUs, bool record,
               QARNCLogSite site)
{
    bool first = true;
    for (unsigned int word : words) {
        // Pauses fall only between words: three words give two pauses, with none before the first
        // or after the last.
        if (!first) {
            pause(pauseUs);
        }
        first = false;
        // The first word that is not written stops the sequence, so later words are never written.
        if (!VELMEBoxGpioInfoSet(h, word, 0)) {
            if (record) {
                QARNC_ERR_AT(site, VelmErrOperationFailed);
            }
            return 0;
        }
    }
    return 1;
}

int modify3xxx(EBoxUnitHandle *h, unsigned int clear, unsigned int set, bool setErrors)
{
    // The read and the write happen inside one hold of the semaphore.
    return underSemaphore(h, setErrors, QARNC_HERE, [&] {
        unsigned int word = 0;
        if (!VELMEBox3xxxAllInputInfoGet(h, &word)) {
            return 0;
        }
        // clear is applied before set, so a bit in both ends up set: word 0b1011 with clear 0b0011
        // and set 0b0100 gives 0b1100.
        return VELMEBoxGpioInfoSet(h, (word & ~clear) | set, 0) ? 1 : 0;
    });
}

int pinField9705(EBoxUnitHandle *h, int pin, unsigned int *field)
{
    if (h->GpioPinEncode == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    *field = h->GpioPinEncode(h, pin);
    // An encoder answer of 0xFF is taken as no field for that pin.
    if (*field == 0xFF) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    return 1;
}

int modify9705(EBoxUnitHandle *h, int pin, unsigned int field, unsigned int clear, unsigned int set)
{
    return underSemaphore(h, true, QARNC_HERE, [&] {
        unsigned int value = 0;
        if (!VELMEBoxGpioInfoGet(pin, h, &value, 0)) {
            QARNC_ERR(VelmErrOperationFailed);
            return 0;
        }
        // Bits 10-14 of a stray value would address another pin.
        unsigned int word = ((value & 0xFFu) & ~clear) | set;
        // On pin 20, bit 4 is cleared even when set asks for it.
        if (pin == 20) {
            word &= ~0x10u;
        }
        // The pin's field is ORed in last, so clear cannot remove it, and the result goes out as a
        // single word with no pause.
        return writeWords(h, {word | field}, 0, true, QARNC_HERE);
    });
}

}  // namespace velm_ebox

// Like gated, except that a NULL handle records an error code, and an unreadable state records one
// only when unreadableCode is set.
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
    // Equal states end the operation with 1; a difference returns -1 so that the caller goes on to
    // change the button.
    return state == *disable ? 1 : -1;
}

bool velm_ebox::placeHandle(EBoxUnitHandle *h, int number, const char *hostDir, const char *info)
{
    h->number = number;
    // hostDir must end in a slash, since the GPIO file name is appended to it directly; both paths
    // are cut to fit the handle's buffers.
    copyCut(h->gpioPath, sizeof(h->gpioPath), (std::string(hostDir) + "velm_pm_gpio").c_str());
    copyCut(h->infoPath, sizeof(h->infoPath), info);
    // Setting -1 before the lookup means a failed VELMEBox3xxxSemGet leaves no stale ID, and
    // semStep3xxx will try the lookup again.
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
    // Shifts the pin's value down to the wanted bit: value 0b0110 with bit 2 gives 1.
    return static_cast<int>((value >> bit) & 1u);
}
