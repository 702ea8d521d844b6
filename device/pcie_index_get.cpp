#include "slot_internal.h"

#include <syslog.h>

int VELMPcieIndexGet(const char *device, int *slot)
{
    if (device == nullptr || slot == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return 0;
    }
    char name[32];
    if (PcieSlotMatch(device, nullptr, name) != 1) {
        return 0;
    }
    if (VELMFdtSlotNumGet(slot, name) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get index of %s", __FILE_NAME__, __LINE__, name);
        return 0;
    }
    return 1;
}
