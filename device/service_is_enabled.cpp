/*
 * 1 when the runkey is start or pause. Stop, any other value and a failed read give 0.
 */
#include "servicecfg.h"

int VELMServiceIsEnabled(const char *service)
{
    int runkey = 0;
    if (VELMServiceCfgServiceRunkeyGet(service, &runkey) != 0) {
        return 0;
    }
    return runkey == ServiceRunkeyStart || runkey == ServiceRunkeyPause ? 1 : 0;
}
