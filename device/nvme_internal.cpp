/*
 * Helpers for the identify lookups: one read that logs a failure at the caller's site, and one
 * field cutter.
 */
#include "nvme.h"
#include "nvme_internal.h"

#include <cstring>
#include <syslog.h>

bool NVMeIdentifyRead(const char *device, char *data, QARNCLogSite site)
{
    if (VELMNVMeIdentifyCtrlGet(device, data) != 0) {
        QARNC_LOG_AT(site, LOG_ERR, "Fail to identify NVMe controllor");
        return false;
    }
    return true;
}

void NVMeIdentifyField(const char *data, int offset, int length, char *out, int size)
{
    // strnlen stops at the field's end when no NUL comes first; with length 20 and size 8, 7 bytes
    // are copied.
    size_t len = strnlen(data + offset, static_cast<size_t>(length));
    if (len > static_cast<size_t>(size - 1)) {
        len = static_cast<size_t>(size - 1);
    }
    memcpy(out, data + offset, len);
    out[len] = '\0';
}
