// Device-mapper devices of the device library (the disk_dm_* sources and
// disk_is_dm_device).  velm.h includes it with every other topic.
#pragma once

#include "velm_common.h"
#include "qarnc_list.h"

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
