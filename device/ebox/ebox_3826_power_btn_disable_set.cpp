/*
 * Disables or enables the power button of a 3826 chip through bit 0x8000 of the output word, after
 * the prelude and button checks.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox3826PowerBtnDisableSet(EBoxUnitHandle *h, int disable)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 1, true, &result)) {
        return result;
    }
    // A result of 0 or more is returned at once; only a negative one goes on to the write.
    int now = velm_ebox::powerButtonCheck(h, &disable, false);
    if (now >= 0) {
        return now;
    }
    return velm_ebox::modify3xxx(h, 0x8000u, disable ? 0x8000u : 0u, true);
}
