/*
 * Copies the serial number from VELM_DORX_SERIAL_FILE into buf and maps readSerialFile's result to
 * an error code. -1 means an open failure, -2 a read failure, and any other nonzero value a bad
 * parameter. Returns 0 or -1.
 */
#include "serial_number.h"
#include "serial_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDorxGetSerialNumber(char *buf, int size)
{
    if (buf == nullptr) {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szSerial", 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (size <= 0) {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "0 < cbSize", 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    switch (velm_serial::readSerialFile(VELM_DORX_SERIAL_FILE, buf, size)) {
    case 0:
        return 0;
    case -1:
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    case -2:
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    default:
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
}
