// System device path of the device library.  Callers include velm.h, which
// includes every topic of the library.
#pragma once

// The block device of the installed system's root partition: "/dev/md0" on
// models that keep it on RAID, "/dev/sata1p1" otherwise, cut to size - 1
// characters.  0, or -1 for a missing buffer or a size below 1.
int VELMDiskSysDevicePathGet(char *buf, int size);
