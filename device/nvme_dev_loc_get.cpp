#include "velm.h"

#include <cstring>
#include <syslog.h>

int VELMNVMeDevLocGet(const char *device, int *slot, int *index)
{
    if (device == nullptr || slot == nullptr || index == nullptr) {
        syslog(LOG_ERR, "%s:%d Incorrect parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    NVMeSlot record;
    memset(&record, 0, sizeof(record));
    if (VELMNVMeSlotInfoGet(device, &record) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get slot informtion of %s", __FILE_NAME__, __LINE__, device);
        return -1;
    }
    int pcieSlot;
    switch (record.kind) {
    case NVMeSlotU2Bay:
        pcieSlot = -1;
        break;
    case NVMeSlotBuiltIn:
        pcieSlot = 0;
        break;
    case NVMeSlotM2Card: {
        char name[4096];
        if (VELMNVMeDevNameGet(device, name, sizeof(name)) != 0) {
            syslog(LOG_ERR, "%s:%d Can't get the device name", __FILE_NAME__, __LINE__);
            return -1;
        }
        if (VELMPcieIndexGet(name, &pcieSlot) != 1) {
            syslog(LOG_ERR, "%s:%d failed to get pci slot index, %s", __FILE_NAME__, __LINE__, name);
            return -1;
        }
        break;
    }
    default:
        syslog(LOG_ERR, "%s:%d Unknown PCI slot type.", __FILE_NAME__, __LINE__);
        return -1;
    }
    *slot = pcieSlot;
    *index = record.slotNumber;
    return 0;
}
