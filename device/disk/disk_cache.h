// Disk attribute cache files of the device library.  The sources of the library
// and of the installer that implement or use the topic include it; velm.h, with
// every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

#include <cstdio>

// The storage service keeps small text files per disk under
// "/run/velmstorage/disks/<name>/".

#define VELM_DISK_CACHE_DIR "/run/velmstorage/disks/"

// Selector of VELMDiskGetAttrStrFromCache.
enum DiskCacheAttr : int {
    DiskCacheModel = 0,          // "model"
    DiskCacheSerial = 1,         // "serial"
    DiskCacheBundleSsd = 2,      // "is_bundle_ssd"
    DiskCacheType = 3,           // "type"
};

// An open stream of the disk's (a "/dev/" path) attribute file, or NULL
// (0x0700 no such file or no device name, 0x0900).
FILE *VELMDiskGetCacheFile(const char *disk, const char *attr);
int VELMDiskGetCacheInt(const char *disk, const char *attr, int *value);
int VELMDiskGetCacheLongLong(const char *disk, const char *attr, long long *value);
// The text as stored (at most 255 bytes, newline kept), cut to size - 1; 0, or -1.
int VELMDiskGetCacheString(const char *disk, const char *attr, char *buf, int size);
// 0 with the text; 1 when there is no such file; -1.  Logs, sets no error.
int VELMDiskGetAttrStrFromCache(const char *disk, int attr, char *buf, int size);
