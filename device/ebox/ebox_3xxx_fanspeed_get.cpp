#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

// Returns 1 when pin 4 can't be read, the power isn't on or bit 0 is set; otherwise it returns 4
// when bit 3 is set and 6 when it is not.
int VELMEBox3xxxFanspeedGet(EBoxUnitHandle *h)
{
    int result = 0;
    if (!velm_ebox::gated(h, 1, 6, &result)) {
        return result;
    }
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(4, h, &value, 1) || velm_ebox::powerState(h, &value, QARNC_HERE) != 1 ||
        (value & 0x1u) != 0) {
        return 1;
    }
    return (value & 0x8u) ? 4 : 6;
}
