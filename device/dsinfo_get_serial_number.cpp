/*
 * Copies the plain or custom kernel serial into the caller's buffer through readSerialFile, and
 * reduces its return codes to 0 or -1.
 */
#include "serial_number.h"
#include "serial_internal.h"
#include "qarnc_err.h"

int VELMDsinfoGetSerialNumber(char *buf, int size, int kind)
{
    if (buf == nullptr || size <= 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // An unknown kind fails without setting an error code.
    if (kind != SerialNumberPlain && kind != SerialNumberCustom) {
        return -1;
    }
    int rc = velm_serial::readSerialFile(kind == SerialNumberCustom ? VELM_KERNEL_CUSTOM_SERIAL : VELM_KERNEL_SERIAL,
                                         buf, size);
    // Only -3 sets an error code, as a bad parameter.
    if (rc == -3) {
        QARNC_ERR(VelmErrBadParameter);
    }
    return rc == 0 ? 0 : -1;
}
