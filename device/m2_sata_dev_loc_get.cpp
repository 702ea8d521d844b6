#include "velm.h"

#include <syslog.h>

int VELMM2SataDevLocGet(const char *device, int *slot, int *index)
{
    if (device == nullptr || slot == nullptr || index == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter\n", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (VELMPcieIndexGet(device, slot) != 1) {
        syslog(LOG_ERR, "%s:%d failed to get pci slot index, %s", __FILE_NAME__, __LINE__, device);
        return -1;
    }
    SataSlot record = {};
    if (VELMSataSlotInfoGet(device, &record) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get block info, %s", __FILE_NAME__, __LINE__, device);
        return -1;
    }
    *index = record.slotNumber;
    return 0;
}
