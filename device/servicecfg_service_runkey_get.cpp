/*
 * Turns a service's merged "auto_start" and "pause" strings into a run key, ignoring case. "yes"
 * gives start, or pause when "pause" is also "yes"; "no" gives stop; "pause" gives pause.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

#include <strings.h>

int VELMServiceCfgServiceRunkeyGet(const char *service, int *runkey)
{
    if (service == nullptr || runkey == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // Six bytes fit "pause", the longest word compared, plus its terminator; longer values are cut
    // to five characters.
    char autoStart[6] = "";
    char pause[6] = "";
    int found = VELMServiceCfgStringValueGet(service, "auto_start", autoStart, sizeof(autoStart));
    if (found != 1) {
        // Only a missing auto_start sets KeyNotFound here; a failed lookup keeps the error it
        // already set.
        if (found == 0) {
            QARNC_ERR(VelmErrKeyNotFound);
        }
        return -1;
    }
    if (VELMServiceCfgStringValueGet(service, "pause", pause, sizeof(pause)) < 0) {
        return -1;
    }
    if (strcasecmp(autoStart, "yes") == 0) {
        *runkey = strcasecmp(pause, "yes") == 0 ? ServiceRunkeyPause : ServiceRunkeyStart;
    } else if (strcasecmp(autoStart, "no") == 0) {
        *runkey = ServiceRunkeyStop;
    } else if (strcasecmp(autoStart, "pause") == 0) {
        *runkey = ServiceRunkeyPause;
    } else {
        QARNC_ERR(VelmErrBadFormat);
        return -1;
    }
    return 0;
}
