// Disk identity of the device library.  The sources of the library and of the
// installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// The transport class of a disk.
enum DiskScsiProtocol : int {
    DiskProtocolAtaOrSas = 0,    // a physical SATA or SAS disk
    DiskProtocolSata = 1,
    DiskProtocolSas = 2,         // also every disk of a virtual platform
    DiskProtocolNVMe = 3,
};

#define VELM_STORAGE_TOOL "/usr/velm/sbin/velmstorage"

// 1 when pattern (compiled with cflags) matches text (with eflags; with
// whole, the whole text), else 0.
int VELMDiskRegexMatch(const char *text, const char *pattern, int cflags, int eflags, int whole);
// The first line of the cached "model" attribute, newline kept; 0, or -1.
int VELMDiskModelCacheGet(const char *disk, char *buf, int size);
// The model text (trimmed; an NVMe model as the controller gives it); 0, or -1.
int VELMDiskLnxDiskGetModel(const char *disk, char *model, int size);
// The vendor from sysfs (ATA disks named by their model), "Unknown" for an
// NVMe disk whose vendor cannot be read; 0, or -1.
int VELMDiskVendorSysfsGet(const char *disk, char *vendor, int size);
// The cached vendor attribute, else VELMDiskVendorSysfsGet; 0, or -1.
int VELMDiskLnxDiskGetVendor(const char *disk, char *vendor, int size);
// 1 for a disk of the maker's own brand, 0 not, -1 for NULL.
int VELMDiskIsVelmorix(const char *disk);
int VELMDiskScsiProtocolGet(const char *disk);
int VELMDiskIsSataDisk(const char *disk);
// 1 SSD, 0 rotating, -1 (also for a path without "/dev/").
int VELMDiskIsSSD(const char *disk);
// 1 when the disk's SCSI host driver is "mvSata" (respectively "mv14xx"),
// 0 not, -1.
int VELMDiskIsMvSocDriver(const char *disk);
int VELMDiskIsMv1475Driver(const char *disk);
const char *VELMDiskDevPrefixSkip(const char *path);
// 1 when the disk's serial number is to be reported masked, else 0.
int VELMDiskIsMaskSerial(const char *disk);
// 0 with the name of the unit that holds the disk (an expansion unit's, or
// with wantHost the host model's; otherwise buf untouched); -1.
int VELMDiskLocateHostGet(const char *disk, char *buf, int size, int wantHost);
int VELMDiskLocateHostModelGet(const char *disk, char *buf, int size, int wantHost);
