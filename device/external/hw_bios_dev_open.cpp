/*
 * Opens the BIOS device close-on-exec; a failure logs the errno text and records an open error.
 */
#include "hw.h"
#include "qarnc_err.h"

#include <fcntl.h>
#include <syslog.h>

int VELMHWBiosDevOpen()
{
    int fd = open(VELM_BIOS_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        QARNC_LOG(LOG_ERR, "failed to open %s: %m", VELM_BIOS_DEVICE);
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    return fd;
}
