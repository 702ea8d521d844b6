// Disk and partition names of the device library (the dev_* sources).
// velm.h includes it with every other topic.
#pragma once

// The partition number of szDevPartName (0 when the name has none) with the
// disk name (up to the first "p", at most cbDevName - 1 characters) in
// szDevName; -1 for bad arguments (0x0D00) or an empty name.
int VELMDevPartition(const char *szDevPartName, char *szDevName, int cbDevName);
// The disk name of a path (no "/dev/", no partition suffix); 0, or -1 (also
// when cbDevName is not above the length of the whole path).
int VELMDevNameGet(const char *szPath, char *szDevName, int cbDevName);
