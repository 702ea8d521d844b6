#include "ebox/ebox_internal.h"

#include <syslog.h>

int VELMEBoxUnitPsuBuzzerMute(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        syslog(LOG_ERR, "%s:%d Wrong parameter", __FILE_NAME__, __LINE__);
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->PsuBuzzerMute == nullptr) {
        return 0;
    }
    return chip->PsuBuzzerMute(chip);
}
