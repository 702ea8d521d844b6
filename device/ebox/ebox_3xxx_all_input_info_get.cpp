/*
 * Rebuilds a 3xxx output word from the input pins, so that callers such as buzzer muting can
 * change one bit and write the rest back as it was. The disk LED bits come from a status pin and
 * the rest from pins 4 and 5. On any failed read, or when the power is not reported as on, it
 * returns 0 and leaves the word at 0.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMEBox3xxxAllInputInfoGet(EBoxUnitHandle *h, unsigned int *word)
{
    if (h == nullptr || word == nullptr) {
        return 0;
    }
    *word = 0;
    char unique[32];
    char emid[32];
    if (!VELMEBoxHostInfoDeviceUniqueGet(h, unique, sizeof(unique)) ||
        !VELMEBoxHostInfoDeviceEmidGet(h, emid, sizeof(emid))) {
        return 0;
    }
    const EBox3xxxModelRow *row = EBox3xxxModelFind(unique);
    // Models with further chips and an emid other than "0" read status from pin 6; every other
    // case, including an unknown model, uses pin 3.
    int statusPin = row != nullptr && row->furtherChips && strcmp(emid, "0") != 0 ? 6 : 3;
    unsigned int status = 0;
    // powerState must give 1; off or unknown both give 0 here.
    if (!VELMEBoxGpioInfoGet(statusPin, h, &status, 0) || velm_ebox::powerState(h, &status, QARNC_HERE) != 1) {
        return 0;
    }
    // Only the five LED bits: a higher status bit would land on a pulse bit
    // (6 or 13) of the next write.
    unsigned int w = (status >> 2) & 0x1Fu;
    unsigned int pin4 = 0;
    unsigned int pin5 = 0;
    if (!VELMEBoxGpioInfoGet(4, h, &pin4, 0) || !VELMEBoxGpioInfoGet(5, h, &pin5, 0)) {
        return 0;
    }
    // Example: pin4 0x18 and pin5 0x1C set bits 5, 10, 11, 12 and 15 of the word.
    w |= ((pin4 >> 3) & 1u) << 5;
    w |= ((pin4 >> 4) & 1u) << 10;
    w |= ((pin5 >> 2) & 3u) << 11;
    w |= ((pin5 >> 4) & 1u) << 15;
    *word = w;
    return 1;
}
