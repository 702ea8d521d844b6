/*
 * Builds the list of USB ports from the model's device tree. Each "usb_slot" node becomes a heap
 * record, linked through the end pointer that FdtChainAppendBegin returns, with usb2 and usb3 port
 * paths read from the matching subnodes' "usb_port". On failure -1 is returned, and records
 * already linked stay for the caller to free.
 */
#include "fdt_model.h"
#include "usb.h"
#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// The "usb_port" of the "usb2" and "usb3" subnodes into the record; false
// when one of them cannot be read.
bool ReadPorts(const FdtTree &tree, int node, UsbSlot *slot)
{
    for (FdtChildren sub(tree, node, nullptr, FdtMatch::Any, FDT_HERE); sub.Next();) {
        char *port = nullptr;
        if (strcmp(sub.Name(), "usb2") == 0) {
            port = slot->usb2Port;
        } else if (strcmp(sub.Name(), "usb3") == 0) {
            port = slot->usb3Port;
        } else {
            continue;
        }
        if (!FdtStrProperty(tree.Blob(), sub.Node(), "usb_port", port, sizeof(slot->usb2Port), FDT_HERE)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int VELMUsbModelSpecGet(UsbSlot **head)
{
    FdtTree tree;
    UsbSlot **end = FdtChainAppendBegin(tree, head, FDT_HERE);
    if (end == nullptr) {
        return -1;
    }
    for (FdtChildren node(tree, 0, "usb_slot", FdtMatch::Kind, FDT_HERE); node.Next();) {
        UsbSlot *slot = FdtSlotRecordNew<UsbSlot>(node, "malloc failed", FDT_HERE);
        if (slot == nullptr) {
            return -1;
        }
        if (!ReadPorts(tree, node.Node(), slot)) {
            // The failing record is not linked yet, so it is freed here; earlier records stay in
            // *head.
            free(slot);
            return -1;
        }
        *end = slot;
        end = &slot->next;
    }
    return 0;
}
