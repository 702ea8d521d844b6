#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// The "usb_port" of the "usb2" and "usb3" subnodes into the record; false
// when one of them cannot be read.
bool ReadPorts(const FdtTree &tree, int node, UsbSlot *slot)
{
    for (int sub = tree.First(node); sub >= 0; sub = tree.Next(sub)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), sub) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        char *port = nullptr;
        if (strcmp(name, "usb2") == 0) {
            port = slot->usb2Port;
        } else if (strcmp(name, "usb3") == 0) {
            port = slot->usb3Port;
        } else {
            continue;
        }
        if (VELMFdtPropertyStrGet(port, sizeof(slot->usb2Port), tree.Blob(), sub, "usb_port") != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "usb_port");
            return false;
        }
    }
    return true;
}

}  // namespace

int VELMUsbModelSpecGet(UsbSlot **head)
{
    if (head == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return -1;
    }
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return -1;
    }
    UsbSlot **end = head;
    while (*end != nullptr) {
        end = &(*end)->next;
    }
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (!FdtNameIsKind(name, "usb_slot")) {
            continue;
        }
        UsbSlot *slot = static_cast<UsbSlot *>(calloc(1, sizeof(UsbSlot)));
        if (slot == nullptr) {
            syslog(LOG_ERR, "%s:%d malloc failed", __FILE_NAME__, __LINE__);
            return -1;
        }
        if (VELMFdtSlotNumGet(&slot->slotNumber, name) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get index of %s", __FILE_NAME__, __LINE__, name);
            free(slot);
            return -1;
        }
        if (!ReadPorts(tree, node, slot)) {
            free(slot);
            return -1;
        }
        *end = slot;
        end = &slot->next;
    }
    return 0;
}
