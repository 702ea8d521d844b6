/*
 * The kind of the SATA record that holds a device, or 0 when no record is found for it.
 */
#include "sata.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMSataDevPortCheck(const char *device)
{
    SataSlot slot = {};
    if (VELMSataSlotInfoGet(device, &slot) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get slot informtion of %s", device != nullptr ? device : "(null)");
        return 0;
    }
    return slot.kind;
}
