#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox3826SwitchModeGet(EBoxUnitHandle *h)
{
    if (h == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int g = velm_ebox::gate(h);
    if (g < 0) {
        QARNC_ERR(VelmErrOperationFailed);
        return -1;
    }
    if (g == 0) {
        QARNC_ERR(VelmErrOperationFailed);
        return -2;
    }
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(5, h, &value, 1)) {
        QARNC_ERR(VelmErrOperationFailed);
        return -1;
    }
    return static_cast<int>((value >> 5) & 1u);
}
