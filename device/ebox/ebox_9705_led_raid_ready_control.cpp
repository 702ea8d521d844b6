/*
 * Sets the RAID ready LED in the bits under mask 0xC of 9705 pin 20, keeping the field read from
 * that pin.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox9705LedRaidReadyControl(EBoxUnitHandle *h, int state)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 1, true, &result)) {
        return result;
    }
    unsigned int clear = 0;
    unsigned int set = 0;
    // State 5 sets both bits; states 3 and 4, like any value outside 0, 1, 2 and 5, are refused
    // before the pin is read.
    switch (state) {
    case 0: set = 0u; break;
    case 1: set = 0x4u; break;
    case 2: set = 0x8u; break;
    case 5: set = 0xCu; break;
    default:
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    clear = 0xCu;
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 20, &field)) {
        return 0;
    }
    return velm_ebox::modify9705(h, 20, field, clear, set);
}
