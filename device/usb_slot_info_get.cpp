#include "usb.h"
#include "qarnc_err.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Whether the port path holds the device's USB path.  The port numbers of
// a hub go on with digits ("1-1" and "1-10" are two ports), so a match that
// ends inside a number does not count; an empty port path (a connection the
// port lacks) holds nothing.
bool Holds(const char *port, const char *usbPath)
{
    size_t len = strlen(port);
    if (len == 0 || strncmp(usbPath, port, len) != 0) {
        return false;
    }
    return !(isdigit(static_cast<unsigned char>(port[len - 1])) && isdigit(static_cast<unsigned char>(usbPath[len])));
}

void FreeChain(UsbSlot *head)
{
    while (head != nullptr) {
        UsbSlot *next = head->next;
        free(head);
        head = next;
    }
}

}  // namespace

int VELMUsbSlotInfoGet(const char *device, UsbSlot *slot)
{
    if (device == nullptr || slot == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    // Left empty when the device has no "usb_path": it then has no port.
    char usbPath[32];
    memset(usbPath, 0, sizeof(usbPath));
    VELMBlockInfoUsbPathGet(usbPath, device);
    UsbSlot *head = nullptr;
    if (VELMUsbModelSpecGet(&head) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get model specification");
        FreeChain(head);
        return -1;
    }
    int rc = -1;
    for (UsbSlot *s = head; s != nullptr; s = s->next) {
        if (Holds(s->usb2Port, usbPath) || Holds(s->usb3Port, usbPath)) {
            *slot = *s;
            slot->next = nullptr;
            rc = 0;
            break;
        }
    }
    FreeChain(head);
    return rc;
}
