#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox3826PowerBtnDisableSet(EBoxUnitHandle *h, int disable)
{
    if (h == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    int g = velm_ebox::gate(h);
    if (g < 0) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    if (g == 0) {
        return 1;
    }
    if (h->IsPowerBtnDisabled == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    disable = disable != 0 ? 1 : 0;
    int state = h->IsPowerBtnDisabled(h);
    if (state < 0) {
        return 0;
    }
    if (state == disable) {
        return 1;
    }
    return velm_ebox::modify3xxx(h, 0x8000u, disable ? 0x8000u : 0u, true);
}
