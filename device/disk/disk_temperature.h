// Disk temperature and SCT of the device library.  The sources of the library
// and of the installer that implement or use the topic include it; velm.h, with
// every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// The disk's temperature in degrees Celsius from the first source that
// applies: the status debugging override, the SCT status (where the cache
// says the disk supports it), the SAS temperature log page, the NVMe health
// log, the SMART attributes 194 then 190.  A disk that is not running or is
// being erased gets no command: -1.  Readings of 201 and more count as 0.
// -1 when unknown.
int VELMDiskTemperatureGet(const char *disk);
// The temperature that "/run/velmstorage/disks/<dev>/temperature" holds (dev
// a bare device name); -1.
int VELMDiskTemperatureCacheGet(const char *dev);
// The current temperature of the SCT status read with "/usr/velm/bin/sg_raw";
// -1 when the disk is not known to support SCT, the tool fails (exit status
// not 0) or the reading is above 100.
int VELMDiskSctTemperatureGet(const char *disk);
// 1 when the model allows SCT commands ("support_sct_cmd"), the disk is a
// SATA disk without "SCT_OFF" in its actions and its IDENTIFY data (read
// with "/usr/velm/bin/sg_sat_identify") has bit 0 of word 206; else 0.
int VELMDiskSctCmdSupport(const char *disk);
// The number in "/run/velmstorage/disks/<name>/sct_cmd_support"; 0 when
// absent.
int VELMDiskSctCmdSupportCacheGet(const char *disk);
// 1 when the disk action configuration turns SCT commands off for the disk,
// else 0 (also when it cannot be read).
int VELMDiskSctCmdIsActionOff(const char *disk);
