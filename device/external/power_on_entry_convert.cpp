#include "hw.h"
#include "qarnc_err.h"

int VELMPowerOnEntryConvert(const PowerOnEntry *local, int hourOffset, int minuteOffset, PowerOnEntry *hw)
{
    if (local == nullptr || hw == nullptr || local->minute > 59 || local->hour > 23 || hourOffset <= -24 ||
        hourOffset >= 24 || minuteOffset <= -60 || minuteOffset >= 60) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // Day shift d: 0 the day before, 1 the same day, 2 the day after; bit i
    // moves to weekday (i + d - 1) mod 7.
    static const uint8_t weekdayBit[9] = {64, 1, 2, 4, 8, 16, 32, 64, 1};
    int hour = local->hour;
    int minute = local->minute + minuteOffset;
    if (minute < 0) {
        --hour;
    } else if (minute >= 60) {
        ++hour;
    }
    int h = hour + hourOffset + 24;
    int d = h / 24;
    PowerOnEntry out;
    out.minute = static_cast<uint8_t>((minute + 60) % 60);
    out.hour = static_cast<uint8_t>(h % 24);
    out.weekdays = 0;
    for (int i = 0; i < 7; ++i) {
        if (local->weekdays & (1u << i)) {
            out.weekdays |= weekdayBit[d + i];
        }
    }
    *hw = out;
    return 0;
}
