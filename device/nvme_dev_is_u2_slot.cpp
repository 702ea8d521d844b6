/*
 * Gives 1 only for a device whose record is a U.2 bay; a failed lookup, a null name included, is
 * logged and gives 0.
 */
#include "nvme.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMNVMeDevIsU2Slot(const char *device)
{
    NVMeSlot record;
    memset(&record, 0, sizeof(record));
    if (VELMNVMeSlotInfoGet(device, &record) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get slot informtion of %s", device != nullptr ? device : "(null)");
        return 0;
    }
    return record.kind == NVMeSlotU2Bay ? 1 : 0;
}
