#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBoxUnitPsuBuzzerMute(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        QARNC_LOG(LOG_ERR, "Wrong parameter");
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->PsuBuzzerMute == nullptr) {
        return 0;
    }
    return chip->PsuBuzzerMute(chip);
}
