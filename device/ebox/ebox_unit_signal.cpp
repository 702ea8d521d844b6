#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

// The chip operations that a unit operation calls take their own host's
// semaphore; the unit itself has none to take.
int VELMEBoxUnitSignal(EBoxUnitHandle *u)
{
    (void)u;
    QARNC_LOG(LOG_ERR, "This function should not be called!!!.");
    return 1;
}
