// Disk status debugging and activity of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "smartctl/smartctl.h"

// 1 while the secure eraser registered for the disk in "/tmp/diskerasingpid"
// (disk path = pid) is alive, else 0.  Only a root-owned regular file counts,
// and only a value that is wholly a decimal pid from 1 to the largest pid.
int VELMDiskIsSecureErasing(const char *disk);
// 1 for an NVMe device, or when the first physical disk under the device
// whose SCSI device state can be told is "running"; else 0 (also when a
// state file cannot be read).
int VELMDiskIsRunning(const char *disk);

// The debugging override "/tmp/.disk_status_debug" (honoured only where the
// model allows it and only as a root-owned regular file): a section per
// serial number with the keys "smart_info", "smart_test", "adv_code", "unc",
// "life", "temp", "crit" (hexadecimal) and "perc_used".  Every getter gives
// 1 with the value, 0 when there is none (the switch off: without touching
// the disk), -1 on failure.
int VELMDiskStatusDebugGet(const char *disk, const char *key, char *buf, int size);
// "smart_info": ";"-separated pieces "#name, value, worst, raw", one record
// each (*out NULL when there is none); the caller frees the list.
int VELMDiskStatusDebugSmartInfoGet(const char *disk, SmartAttr **out);
// "smart_test": "completed" 1, "aborted" 2, "interrupted" 3, "damage" 4,
// "none" 6; another text gives 0 with *status 0.
int VELMDiskStatusDebugSmartTestGet(const char *disk, int *status);
int VELMDiskStatusDebugAdvCodeGet(const char *disk, char *buf, int size);
// Numbers through strtol: a text that is no number reads as 0, one beyond
// the range gives the result 0.
int VELMDiskStatusDebugUncGet(const char *disk, int *value);
int VELMDiskStatusDebugLifeGet(const char *disk, int *value);
int VELMDiskStatusDebugTempGet(const char *disk, int *value);
int VELMDiskStatusDebugCritGet(const char *disk, int *value);
int VELMDiskStatusDebugPercUsedGet(const char *disk, int *value);
