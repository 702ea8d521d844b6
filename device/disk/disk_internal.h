// Helpers shared by pairs of disk functions that do one operation under two
// names.
#pragma once

namespace velm_disk {

// 1 when the first line of a "proc_name" of the disk's SCSI host is driver
// followed by a newline, 0 not, -1.
int HostDriverIs(const char *disk, const char *driver);

// The unit holding the disk; unitName gives an expansion unit's name.
int LocateHost(const char *disk, char *buf, int size, int wantHost,
               int (*unitName)(const char *disk, char *buf, int size));

}  // namespace velm_disk
