/*
 * Sends one hardware control code either as a short command over the controller's serial line or
 * as a record to the BIOS driver, after checking type and arguments. The model's uart2 support
 * picks the path; only the driver path carries size and data.
 */
#include "hw.h"
#include "hw_internal.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// While this marker file passes the trust check, every call logs its type.
constexpr char kDebugMarker[] = "/tmp/hwexternalctl_dbg";

bool typeAccepted(int type)
{
    return (type >= 1 && type <= 8) || (type >= 101 && type <= 104);
}

// The controller on the second serial line takes one short command per code;
// size and data do not travel on this path.
int sendOverLine(int code)
{
    char bytes[3];
    int n = VELMHWControlUartCommand(code, bytes);
    // The controller needs these two commands some time after the last one.
    if (code == 0x5301) {
        QARNCProcSleepUs(1200000, nullptr);
    } else if (code == 0x5302) {
        QARNCProcSleepUs(600000, nullptr);
    }
    QARNCFd fd(open(VELM_CONTROLLER_LINE, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        int e = errno;
        QARNC_LOG(LOG_ERR, "open uart2 error, error=(%d)%s", e, strerror(e));
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    if (QARNCSerialLineSetup(fd.get()) != 0) {
        return -1;
    }
    // errno is cleared so a write that returns 0 without setting it logs 0.
    errno = 0;
    ssize_t written = QARNCProcWrite(fd.get(), bytes, static_cast<size_t>(n));
    if (written <= 0) {
        int e = errno;
        QARNC_LOG(LOG_ERR, "write to uart2 error, error=(%d)%s", e, strerror(e));
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    return 0;
}

int sendToDriver(int code, int size, const char *data)
{
    HWControlRequest request;
    memset(&request, 0, sizeof(request));
    request.code = code;
    request.size = size;
    if (data != nullptr) {
        // Copies at most size bytes and at most 127, stopping early at a NUL; the zeroed record
        // keeps the last byte zero, so size 500 copies up to 127 bytes.
        size_t limit = static_cast<size_t>(size) < sizeof(request.data) - 1 ? static_cast<size_t>(size)
                                                                            : sizeof(request.data) - 1;
        memcpy(request.data, data, strnlen(data, limit));
    }
    QARNCFd fd(VELMHWBiosDevOpen());
    if (!fd) {
        return -1;
    }
    int rc = velm_hw::biosIoctl(fd.get(), VELM_BIOS_IOCTL_HW_CONTROL, &request);
    if (rc < 0) {
        QARNC_ERR(VelmErrDeviceIoctl);
    }
    return rc;
}

}  // namespace

int VELMExternalHWExternalControl(int code, int size, const char *data, int type)
{
    if (QARNCFileIsTrustedMarker(kDebugMarker)) {
        QARNC_LOG(LOG_ERR, "CheckControlType, type=%d", type);
    }
    if (!typeAccepted(type)) {
        QARNC_LOG(LOG_ERR, "CheckControlType failed, type=%d", type);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // A nonzero size needs data; a negative size then returns 0 without sending anything.
    if (size != 0 && data == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (size < 0) {
        return 0;
    }
    if (QARNCSupportUart2()) {
        return sendOverLine(code);
    }
    return sendToDriver(code, size, data);
}
