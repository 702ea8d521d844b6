/*
 * Sets a host's deepSleepSupport from its "deepsleep_support" value, which must be exactly "yes"
 * to give 1. A missing value counts as "no" and is left in buf; the size check of 4 fits "yes".
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

#include <cstring>

int VELMEBoxHostInfoDeepSleepFill(EBoxHostInfo *info, char *buf, int size)
{
    if (info == nullptr || buf == nullptr || size < 4) {
        return 0;
    }
    if (!VELMEBoxHostInfoValueGet("deepsleep_support", info->unit.infoPath, buf, size)) {
        velm_ebox::copyCut(buf, size, "no");
    }
    info->deepSleepSupport = strcmp(buf, "yes") == 0 ? 1 : 0;
    return 1;
}
