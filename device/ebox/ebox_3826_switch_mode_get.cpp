/*
 * Reads the switch mode of a 3826 chip through inputBit, with 5 for both arguments, once
 * prelude9705 lets the call through.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox3826SwitchModeGet(EBoxUnitHandle *h)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, -1, -2, true, &result)) {
        if (result == -2) {
            QARNC_ERR(VelmErrOperationFailed);   // the error state is no mode
        }
        return result;
    }
    return velm_ebox::inputBit(h, 5, 5);
}
