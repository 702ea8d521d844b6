#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

// Every chip is called; the unit's LEDs are set only when every chip set
// its own.
int VELMEBoxUnitLedDiskStatusAllControl(EBoxUnitHandle *u, int status)
{
    if (u == nullptr) {
        return 0;
    }
    int called = 0;
    int allGood = 1;
    for (EBoxUnitHandle *chip = u->chip; chip != nullptr; chip = chip->chip) {
        if (chip->LedDiskStatusAllControl != nullptr) {
            ++called;
            if (chip->LedDiskStatusAllControl(chip, status) != 1) {
                allGood = 0;
            }
        }
    }
    return called > 0 ? allGood : 0;
}
