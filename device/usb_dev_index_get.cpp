/*
 * Turns a device into a zero-based USB port index: the slotNumber of the port record holding it,
 * minus one, or -1 with a logged error.
 */
#include "usb.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMUsbDevIndexGet(const char *device)
{
    UsbSlot record;
    memset(&record, 0, sizeof(record));
    if (VELMUsbSlotInfoGet(device, &record) != 0) {
        QARNC_LOG(LOG_ERR, "failed to get block info, %s", device != nullptr ? device : "(null)");
        return -1;
    }
    return record.slotNumber - 1;
}
