#include "velm.h"

#include <syslog.h>

int VELMSataDevIndexGet(const char *device)
{
    SataSlot slot = {};
    if (VELMSataSlotInfoGet(device, &slot) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get block info, %s", __FILE_NAME__, __LINE__, device != nullptr ? device : "(null)");
        return -1;
    }
    return slot.slotNumber - 1;
}
