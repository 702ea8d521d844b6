// Root section and NVMe controller data of the device library.  Callers
// include velm.h, which includes every topic of the library.
#pragma once

#include "velm_common.h"

#include <sys/types.h>

// The root section: the effective group and user ids raised to 0 around one
// privileged action (starting a tool, reading a root-only file) and put back
// at once.  Each change is logged to the authentication facility.  A section
// keeps the ids it found, so a nested section restores the outer ones.
struct CriticalSection {
    uid_t euid;
    gid_t egid;
};
// Remembers the effective ids in *section and raises them to 0.  errno is 0
// when nothing failed, EPERM when an id could not be raised (the ERROR lines
// are logged and the caller goes on with the ids it has).
void ENTERCriticalSection(CriticalSection *section);
// Puts back the ids that ENTERCriticalSection found.  errno is 0, or EPERM
// when a step failed; the user id is restored even when the group id could
// not be.
void LEAVECriticalSection(const CriticalSection *section);

// NVMe controller data read through "/usr/sbin/nvme" with "--raw-binary".
constexpr char VELM_NVME_TOOL[] = "/usr/sbin/nvme";
constexpr char VELM_PCI_VENDOR_IDS_FILE[] = "/usr/velm/etc.defaults/pci_vendor_ids.conf";
constexpr int VELM_NVME_IDENTIFY_SIZE = 4096;
constexpr int VELM_NVME_SMART_LOG_SIZE = 512;

// "/dev/" followed by the name, or a path beginning with "/dev" unchanged
// (cut to the buffer); 0, or -1.
int VELMNVMeDevPrefixAdd(const char *device, char *buf, int size);
// Runs the tool with subCommand for the device as root and reads exactly
// size bytes of its output into buf; 0, or -1 (buf may then hold a partial
// block).  The tool's exit status is not looked at.
int VELMNVMeCmdRawBinaryGet(const char *device, const char *subCommand, char *buf, int size);
// The 4096 bytes of Identify Controller data; 0, or -1.
int VELMNVMeIdentifyCtrlGet(const char *device, char *buf);
// The firmware revision (8 bytes) and serial number (20 bytes) as strings,
// blanks kept, cut to each buffer's size less one; 0, or -1.
int VELMNVMeFirmAndSerialRead(const char *device, char *firmware, int firmwareSize, char *serial,
                              int serialSize);
// The model number (40 bytes) as a string, blanks kept; 0, or -1.
int VELMNVMeDiskModelGet(const char *device, char *buf, int size);
// The vendor name: the maker's own for its drives, otherwise the PCI vendor
// id's entry in the vendor file; 0, or -1 with buf cleared.
int VELMNVMeDiskVenderGet(const char *device, char *buf, int size);
// The composite temperature in degrees Celsius, or -1.
int VELMNVMeTemperatureGet(const char *device);
