#include "velm.h"

#include <cstring>
#include <syslog.h>

int VELMUsbDevIndexGet(const char *device)
{
    UsbSlot record;
    memset(&record, 0, sizeof(record));
    if (VELMUsbSlotInfoGet(device, &record) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get block info, %s", __FILE_NAME__, __LINE__,
               device != nullptr ? device : "(null)");
        return -1;
    }
    return record.slotNumber - 1;
}
