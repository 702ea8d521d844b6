#include "velm.h"

#include <cstring>
#include <syslog.h>

int VELMNVMeDevIsU2Slot(const char *device)
{
    NVMeSlot record;
    memset(&record, 0, sizeof(record));
    if (VELMNVMeSlotInfoGet(device, &record) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get slot informtion of %s", __FILE_NAME__, __LINE__,
               device != nullptr ? device : "(null)");
        return 0;
    }
    return record.kind == NVMeSlotU2Bay ? 1 : 0;
}
