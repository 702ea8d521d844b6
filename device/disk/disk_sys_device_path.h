// System device path of the device library.  The sources of the library and of
// the installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// The block device of the installed system's root partition: "/dev/md0" on
// models that keep it on RAID, "/dev/sata1p1" otherwise, cut to size - 1
// characters.  0, or -1 for a missing buffer or a size below 1.
int VELMDiskSysDevicePathGet(char *buf, int size);
