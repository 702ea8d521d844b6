// Disk compatibility database of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// Per unit model (the host, an expansion unit, an adapter card) a JSON
// database says which disk models and firmware revisions are supported from
// which release on: "/var/lib/disk-compatibility/<container>_v7.db".

// The answer of the lookups.
enum DiskCompatStatus : int {
    DiskCompatUnknown = 0,       // nothing could be told
    DiskCompatSupport = 1,       // "support"
    DiskCompatUnverified = 2,    // "unverified", another text, or the model is not listed
    DiskCompatNotSupport = 3,    // "not_support"
    DiskCompatCheckOff = 4,      // the check is switched off and not forced
    DiskCompatOwnNotSupport = 5, // "not_support" for a disk of the own brand
};

#define VELM_DISK_COMPAT_DIR "/var/lib/disk-compatibility/"

// The status of the disk for the release build.nano; force 1 asks even
// when "support_disk_compatibility" is off.
int VELMDiskCompatibilityGetByVersion(const char *disk, int build, int nano, int force);
// The same for the installed release; 0 when it cannot be read.
int VELMDiskCompatibilityGet(const char *disk, int force);
// "base" and "nano" of "/etc.defaults/VERSION"; a value that is no number
// becomes 0.  0, or -1.
int VELMDiskCompatibilityOSVersionGet(int *base, int *nano);
// The database path of the unit that holds the disk; 0, or -1 (also for a
// container name with characters other than a-z, 0-9, "_", "+", "-", ".").
int VELMDiskCompatibilityDBPathGet(const char *disk, char *path, int size);
// The status (0 to 3) of a firmware entry for a release "build[.nano]";
// releases compare as integers, build then nano.  0 with *status, or -1.
int VELMDiskCompatibilityIntervalGet(json_object *entry, const char *version, int *status);
// The key's value as text (cut to size); 0, or -1.  Lends, takes no reference.
int VELMDiskCompatibilityJsonStringGet(json_object *obj, const char *key, char *buf, int size);
// The key's array in *out; 0, or -1 (also for another JSON type).  Lends.
int VELMDiskCompatibilityJsonArrayGet(json_object *obj, const char *key, json_object **out);
