#include "velm.h"

#include <syslog.h>

int VELMSataDevPortCheck(const char *device)
{
    SataSlot slot = {};
    if (VELMSataSlotInfoGet(device, &slot) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get slot informtion of %s", __FILE_NAME__, __LINE__,
               device != nullptr ? device : "(null)");
        return 0;
    }
    return slot.kind;
}
