// Expansion-unit handle and operation table of the device library.  The sources
// of the library and of the installer that implement or use the topic include
// it; velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "ebox/ebox_host_info.h"

// A chip handle's table follows its chip family ("deviceid" with "3726" or
// "3826": first family; "9705": second), its place in the unit ("EMID" "0":
// the main chip) and the unit model ("Unique").  1 built, else 0.
int VELMEBoxHandleGet(const char *hostDir, EBoxUnitHandle *h, int number);
// A unit handle with the unit operations and a first, empty, chip handle.
int VELMEBoxUnitHandleGet(const char *hostDir, EBoxUnitHandle *h, int number);
int VELMEBoxHasEmid(const char *hostDir);
int VELMEBoxIs3xxxChip(const char *deviceId);
int VELMEBoxIs9705Chip(const char *deviceId);
// 1 with the non-empty value of key in the info file, else 0.
int VELMEBoxHostInfoValueGet(const char *key, const char *path, char *buf, int size);
int VELMEBoxHostInfoVendorIdGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoDeviceIdGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoPortNoGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoSataHostGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoPciePathGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoDeviceEmidGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoDeviceUniqueGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoEmidExist(EBoxUnitHandle *h);
// The error state ("error_handle" "no" or "yes") into *inError; 1, or 0.
int VELMEBoxHostInfoErrorProcessGet(EBoxUnitHandle *h, int *inError);
// The display name of the chip's model in its family, or "Unknown".
const char *VELMEBox3xxxUniqueGet(EBoxUnitHandle *h);
const char *VELMEBox9705UniqueGet(EBoxUnitHandle *h);
// Disks per chip and fans of the model; -1 when not known.
int VELMEBoxChipDiskNumGet(EBoxUnitHandle *h);
int VELMEBoxChipFanNumGet(EBoxUnitHandle *h);
