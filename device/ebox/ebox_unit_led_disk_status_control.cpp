/*
 * Sets the status LED of one bay. The bay's EMID and pmp_link are read from the device tree under
 * the unit's unique string. The first chip whose own EMID string equals that number is then given
 * the status for that link. Returns 0 on any failed lookup, or when no chip matches.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "fdt_model.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMEBoxUnitLedDiskStatusControl(EBoxUnitHandle *u, int status, int slot)
{
    if (u == nullptr) {
        return 0;
    }
    char unique[1024];
    if (!VELMEBoxHostInfoDeviceUniqueGet(u, unique, sizeof(unique))) {
        return 0;
    }
    int emid = 0;
    int link = 0;
    if (VELMEBoxPmpSlotInfoGet(unique, slot, "EMID", &emid) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get EMID for led index %d\n", slot);
        return 0;
    }
    if (VELMEBoxPmpSlotInfoGet(unique, slot, "pmp_link", &link) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get pmplink for led index %d\n", slot);
        return 0;
    }
    char wanted[32];
    // The EMID is compared as decimal text, so EMID 2 matches a chip string "2" but not "02".
    snprintf(wanted, sizeof(wanted), "%d", emid);
    for (EBoxUnitHandle *chip = u->chip; chip != nullptr; chip = chip->chip) {
        char chipEmid[1024];
        if (chip->LedDiskStatusControl != nullptr && VELMEBoxHostInfoDeviceEmidGet(chip, chipEmid, sizeof(chipEmid)) &&
            strcmp(chipEmid, wanted) == 0) {
            // Only the first matching chip is set, and its result is returned unchanged.
            return chip->LedDiskStatusControl(chip, status, link);
        }
    }
    return 0;
}
