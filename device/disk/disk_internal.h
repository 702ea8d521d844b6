// Helpers shared by disk functions: pairs that do one operation under two
// names, and the reading of the SCT tools' hexadecimal dumps.
#pragma once

namespace velm_disk {

// 1 when the first line of a "proc_name" of the disk's SCSI host is driver
// followed by a newline, 0 not, -1.
int HostDriverIs(const char *disk, const char *driver);

// The unit holding the disk; unitName gives an expansion unit's name.
int LocateHost(const char *disk, char *buf, int size, int wantHost,
               int (*unitName)(const char *disk, char *buf, int size));

// The number at position index (0 the offset) of a line of hexadecimal
// numbers as the SCT tools print them, or -1 when the line has fewer.
long HexField(const char *line, int index);

}  // namespace velm_disk
