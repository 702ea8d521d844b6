#include "ebox/ebox_internal.h"

#include <syslog.h>

// The chip operations that a unit operation calls take their own host's
// semaphore; the unit itself has none to take.
int VELMEBoxUnitSignal(EBoxUnitHandle *u)
{
    (void)u;
    syslog(LOG_ERR, "%s:%d This function should not be called!!!.", __FILE_NAME__, __LINE__);
    return 1;
}
