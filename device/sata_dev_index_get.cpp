/*
 * Zero-based index of the record that holds a device: slot 3 gives 2, and no record gives -1.
 */
#include "sata.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMSataDevIndexGet(const char *device)
{
    SataSlot slot = {};
    if (VELMSataSlotInfoGet(device, &slot) != 0) {
        QARNC_LOG(LOG_ERR, "failed to get block info, %s", device != nullptr ? device : "(null)");
        return -1;
    }
    return slot.slotNumber - 1;
}
