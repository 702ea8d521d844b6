/*
 * Puts "/dev/" before a bare name, so "nvme0n1" becomes "/dev/nvme0n1". A name starting with
 * "/dev" is copied unchanged, and either result is cut to size - 1 characters.
 */
#include "nvme.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMNVMeDevPrefixAdd(const char *device, char *buf, int size)
{
    if (device == nullptr || buf == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    if (strncmp(device, "/dev", 4) == 0) {
        snprintf(buf, static_cast<size_t>(size), "%s", device);
    } else {
        snprintf(buf, static_cast<size_t>(size), "/dev/%s", device);
    }
    return 0;
}
