/*
 * Sets a 9705 fan level in the bits under mask 0x3 of pin 20, after the prelude and reading the
 * pin's field.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox9705FanControl(EBoxUnitHandle *h, int level)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 1, true, &result)) {
        return result;
    }
    unsigned int clear = 0;
    unsigned int set = 0;
    if (level < 1 || level > 9) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    clear = 0x3u;
    // Level 1 gives 3, levels 2-4 give 2, level 5 gives 1 and levels 6-9 give 0; for example,
    // level 4 gives 2.
    set = level == 1 ? 3u : level <= 4 ? 2u : level == 5 ? 1u : 0u;
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 20, &field)) {
        return 0;
    }
    return velm_ebox::modify9705(h, 20, field, clear, set);
}
