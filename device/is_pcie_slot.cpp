#include "slot_internal.h"

#include <syslog.h>

int VELMIsPcieSlot(const char *device)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return 0;
    }
    return PcieSlotMatch(device, nullptr, nullptr);
}
