/*
 * Disables or enables the 9705 power button through bit 0x20 of pin 20, after asking the handle's
 * IsPowerBtnDisabled for the current state.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox9705PowerBtnDisableSet(EBoxUnitHandle *h, int disable)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 1, true, &result)) {
        return result;
    }
    unsigned int clear = 0;
    unsigned int set = 0;
    if (h->IsPowerBtnDisabled == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    // Any nonzero disable becomes 1 so that it can be compared with the state.
    disable = disable != 0 ? 1 : 0;
    int state = h->IsPowerBtnDisabled(h);
    if (state < 0) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    // A button already in the wanted state gives success with no write; for example, disable 5 on
    // a disabled button returns 1.
    if (state == disable) {
        return 1;
    }
    clear = 0x20u;
    set = disable ? 0x20u : 0u;
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 20, &field)) {
        return 0;
    }
    return velm_ebox::modify9705(h, 20, field, clear, set);
}
