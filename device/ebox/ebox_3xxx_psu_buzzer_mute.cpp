#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxPsuBuzzerMute(EBoxUnitHandle *h)
{
    if (h == nullptr) {
        return 0;
    }
    int g = velm_ebox::gate(h);
    if (g <= 0) {
        return g == 0 ? 1 : 0;
    }
    if (h->Wait != nullptr && !h->Wait(h)) {
        QARNC_LOG(LOG_ERR, "Wait fail");
        return 0;
    }
    int result = 0;
    unsigned int word = 0;
    if (VELMEBox3xxxAllInputInfoGet(h, &word)) {
        const unsigned int seq[] = {word & ~0x2000u, word | 0x2000u, word & ~0x2000u};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                velm_ebox::pause(10);
            }
            result = VELMEBoxGpioInfoSet(h, seq[i], 0) ? 1 : 0;
            if (!result) {
                break;
            }
        }
    }
    if (h->Signal != nullptr && !h->Signal(h)) {
        QARNC_LOG(LOG_ERR, "Signal fail");
    }
    return result;
}
