/*
 * Builds a host record from a SCSI host name: its number, directory and unit port index, its chip
 * handle, and then the identity fields that VELMEBoxHostInfoFill reads.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int VELMEBoxHostInfoInit(const char *hostName, EBoxHostInfo *info)
{
    if (hostName == nullptr || info == nullptr) {
        return 0;
    }
    const char *host = strstr(hostName, "host");
    if (host == nullptr) {
        return 0;
    }
    // The digits after the first "host" give the number, so "host3" gives 3; atoi yields 0 when no
    // digits follow.
    info->hostNumber = atoi(host + 4);
    // The trailing slash lets later code append file names such as velm_pm_info directly.
    snprintf(info->hostDir, sizeof(info->hostDir), "%s%s/", VELM_SCSI_HOST_DIR, hostName);
    if (VELMEBoxInfoGet(info->hostDir, &info->unitIndex) != 0) {
        // The port only places the unit; the record is good without it.
        info->unitIndex = 0;
    }
    if (!VELMEBoxHandleGet(info->hostDir, &info->unit, info->hostNumber)) {
        return 0;
    }
    return VELMEBoxHostInfoFill(info);
}
