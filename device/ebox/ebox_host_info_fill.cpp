/*
 * Fills a scanned host record's vendor ID, device ID, disk list and deep-sleep flag in that order,
 * with all four sharing one 512-byte scratch buffer; it stops at the first step that fails.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoFill(EBoxHostInfo *info)
{
    if (info == nullptr) {
        return 0;
    }
    char buf[512];
    return VELMEBoxHostInfoVendorIdFill(info, buf, sizeof(buf)) && VELMEBoxHostInfoDeviceIdFill(info, buf, sizeof(buf)) &&
                   VELMEBoxHostInfoDevicesFill(info, buf, sizeof(buf)) &&
                   VELMEBoxHostInfoDeepSleepFill(info, buf, sizeof(buf))
               ? 1
               : 0;
}
