/*
 * Walks the chip chain and sets *inError to 1 at the first chip whose ErrorProcessGet reports a
 * nonzero state, else to 0. A failed chip query returns 0 and leaves *inError untouched.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitErrorProcessGet(EBoxUnitHandle *u, int *inError)
{
    // Nothing asked is nothing known: a NULL handle is no healthy unit.
    if (u == nullptr || inError == nullptr) {
        return 0;
    }
    for (EBoxUnitHandle *chip = u->chip; chip != nullptr; chip = chip->chip) {
        if (chip->ErrorProcessGet == nullptr) {
            continue;
        }
        int state = 0;
        if (!chip->ErrorProcessGet(chip, &state)) {
            return 0;
        }
        if (state) {
            *inError = 1;
            return 1;
        }
    }
    *inError = 0;
    return 1;
}
