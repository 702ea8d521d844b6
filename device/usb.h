// USB slots of the device library.  The sources of the library and of the
// installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// A USB port is a "usb_slot" node whose "usb2" and "usb3" subnodes give the
// USB paths of its two connections.  A port path holds a device whose
// "usb_path" begins with it, unless the match ends inside a number ("1-1"
// holds "1-1.4" and "1-1:1.0", not "1-10"); an empty port path holds none.

struct UsbSlot {
    int slotNumber;
    char usb2Port[32];           // empty when the node has no "usb2"
    char usb3Port[32];           // empty when the node has no "usb3"
    UsbSlot *next;
};

// One record per "usb_slot" node appended to *head (empty on entry); 0, or
// -1 (the records made so far stay for the caller to free).
int VELMUsbModelSpecGet(UsbSlot **head);
// The block info "usb_path" into buf (32 bytes) when it can be read, else
// buf is left as it was.
void VELMBlockInfoUsbPathGet(char *buf, const char *device);
// 0 with a copy of the port that holds the device (next cleared); -1.
int VELMUsbSlotInfoGet(const char *device, UsbSlot *slot);
// The port's slotNumber - 1, or -1.
int VELMUsbDevIndexGet(const char *device);
