/*
 * Counts the unit's disk bays by looking up the handle's device unique string in the model's
 * device tree. Returns -1 for a null handle or a failed lookup.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "fdt_model.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBoxUnitDiskCountGet(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        return -1;
    }
    char unique[4096];
    if (!VELMEBoxHostInfoDeviceUniqueGet(u, unique, sizeof(unique))) {
        // An unreadable unique string becomes an empty name, so the count lookup still runs.
        unique[0] = '\0';
    }
    int count = 0;
    if (VELMEBoxUnitMaxDiskCountGet(unique, &count) != 0) {
        QARNC_LOG(LOG_ERR, "Cannot get Eunit max disk count. \n");
        return -1;
    }
    return count;
}
