#include "block_info.h"
#include "nvme.h"
#include "slot_internal.h"
#include "qarnc_scope.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

// A card position's record holds only the tail of the device's path, so a
// record belongs to a device whose path holds it anywhere.
int VELMNVMeSlotInfoGet(const char *device, NVMeSlot *slot)
{
    if (device == nullptr || slot == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    char name[4096];
    if (VELMNVMeDevNameGet(device, name, sizeof(name)) != 0) {
        QARNC_LOG(LOG_ERR, "Can't get the device name");
        return -1;
    }
    NVMeSlotList list = {0, nullptr};
    QARNCScopeExit freeList([&] { SlotListFree(&list); });
    if (VELMNVMeModelSpecGet(&list, name) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get model specification");
        return -1;
    }
    char pciePath[4096];
    if (VELMBlockInfoGet("pciepath", pciePath, sizeof(pciePath), name) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get block info");
        return -1;
    }
    for (NVMeSlot *s = list.head; s != nullptr; s = s->next) {
        if (strstr(pciePath, s->pciePath) != nullptr) {
            *slot = *s;
            slot->next = nullptr;
            return 0;
        }
    }
    QARNC_LOG(LOG_ERR, "Failed to find slot info");
    return -1;
}
