/*
 * Maps a device name to its port kind: fixed name fragments first, then the SATA or NVMe slot
 * lookups, with DiskPortUnknown for anything unmatched.
 */
#include "external.h"
#include "nvme.h"
#include "sata.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMExternalDiskPortCheckV2(const char *device)
{
    if (device == nullptr) {
        QARNC_LOG(LOG_ERR, "device path should not be NULL");
        return DiskPortUnknown;
    }
    // The fragments are tried in this order, so a name holding several takes the first match; for
    // example one with both "usb" and "sata" is reported as USB.
    if (strstr(device, "mmcblk") != nullptr) {
        return DiskPortEmmc;
    }
    if (strstr(device, "iscsi") != nullptr) {
        return DiskPortIscsi;
    }
    if (strstr(device, "velmboot") != nullptr) {
        return DiskPortBoot;
    }
    if (strstr(device, "usb") != nullptr) {
        return DiskPortUsb;
    }
    if (strstr(device, "sata") != nullptr) {
        switch (VELMSataDevPortCheck(device)) {
        case SataSlotInternal:
            return DiskPortInternal;
        case SataSlotPort:
            return DiskPortEsata;
        case SataSlotEBoxBay:
            return DiskPortEBox;
        case SataSlotSystem:
            return DiskPortSystem;
        case SataSlotM2Card:
            return DiskPortCache;
        default:
            return DiskPortUnknown;
        }
    }
    // Reached only by names without any of the fragments; slot kinds with no port mapping fall to
    // unknown.
    if (VELMNVMeCheckSupportNVMeSSD(device) != 0) {
        switch (VELMNVMeDevPortCheck(device)) {
        case NVMePortInternal:
            return DiskPortInternal;
        case NVMePortSsdCache:
            return DiskPortCache;
        default:
            return DiskPortUnknown;
        }
    }
    return DiskPortUnknown;
}
