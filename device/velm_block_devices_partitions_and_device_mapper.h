// Block devices, partitions and device-mapper of the device library.  Callers
// include velm.h, which includes every topic of the library.
#pragma once

#include "velm_common.h"

// A disk is named by its kernel block device name (sata1, nvme0n1, usb2),
// with or without "/dev/" and with "p" and a number for a partition.  Its bus
// position is read from its block info: the key/value text that the kernel
// publishes for it, or a copy kept under "/tmp/block/" after it went away.

#define VELM_BLOCK_INFO_SYSFS_FMT "/sys/block/%s/device/velm_block_info"
#define VELM_BLOCK_INFO_SNAPSHOT_FMT "/tmp/block/%s"
#define VELM_BLOCK_INFO_TICKET_FMT "/tmp/block/%s.remove"

// The partition number of szDevPartName (0 when the name has none) with the
// disk name (up to the first "p", at most cbDevName - 1 characters) in
// szDevName; -1 for bad arguments (0x0D00) or an empty name.
int VELMDevPartition(const char *szDevPartName, char *szDevName, int cbDevName);
// The disk name of a path (no "/dev/", no partition suffix); 0, or -1 (also
// when cbDevName is not above the length of the whole path).
int VELMDevNameGet(const char *szPath, char *szDevName, int cbDevName);
// 1 when the device's major number is the device-mapper's of
// "/proc/devices" (searched until found once per process), else 0.
int VELMDiskIsDmDevice(const char *szDevice);
// *ppslDiskList gets a new list (the caller frees it) with the physical disks
// under the device, or the device itself when it is no device-mapper device.
// A device-mapper device is looked at up to 22 times one second apart until
// its slaves directory lists one or two disks.  0, or -1.
int VELMDiskDmSlaveEnum(const char *szDevice, SzList **ppslDiskList);
// The one physical disk under the device (the first slave with multipath
// support, else the device's own disk name), cut to cbDiskName; 0, or -1.
int VELMDiskDmPhysicalDiskGet(const char *szDevice, char *szDiskName, int cbDiskName);
// The disks under the device in a new list (*ppslDiskList); 0, or -1.
int VELMDiskDmSlaveListGet(const char *szDevice, SzList **ppslDiskList);
// The value of key in the block info of the device's physical disk, into buf
// (size bytes).  A readable sysfs file is final; only an unreadable one sends
// the reader to the snapshot and then the remove ticket, which count only as
// root-owned regular files with one link.  0, or -1 (0x2000 for an absent or
// empty key, 0x2A00 when no file can be read).
int VELMBlockInfoGet(const char *key, char *buf, int size, const char *device);
// The block info "unique" (the model of the expansion unit holding the
// disk), cut to size; 0, or -1.
int VELMBlockInfoUniqueGet(const char *device, char *buf, int size);
// 1 with the block info "form_factor" in buf (32 bytes), else 0.
int VELMBlockInfoFormFactorGet(const char *device, char *buf);
