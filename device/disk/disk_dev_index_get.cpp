/*
 * Gives a device's position in its slot list, using the USB lookup when the name contains "usb"
 * and the SATA lookup otherwise.
 */
#include "disk_info.h"
#include "sata.h"
#include "usb.h"

#include <cstring>

int VELMDiskDevIndexGet(const char *dev)
{
    if (dev == nullptr) {
        return -1;
    }
    if (strstr(dev, "usb") != nullptr) {
        return VELMUsbDevIndexGet(dev);
    }
    return VELMSataDevIndexGet(dev);
}
