#include "hw.h"

#include <ctime>

void VELMPowerOnClockOffset(time_t now, int *hours, int *minutes)
{
    tzset();
    long offset = timezone;   // seconds west of UTC, standard time
    struct tm local;
    if (localtime_r(&now, &local) != nullptr && local.tm_isdst > 0) {
        // The daylight-saving shift: the same wall time read as standard
        // time lies that much later.
        local.tm_isdst = 0;
        time_t standard = mktime(&local);
        if (standard != static_cast<time_t>(-1)) {
            offset -= static_cast<long>(standard - now);
        }
    }
    // Both parts round toward zero and keep the sign.
    if (hours != nullptr) {
        *hours = static_cast<int>(offset / 3600);
    }
    if (minutes != nullptr) {
        *minutes = static_cast<int>(offset % 3600 / 60);
    }
}
