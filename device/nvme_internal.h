// Test seams of the NVMe controller data: how the NVMe tool is started and
// ended, and the PCI vendor name file, so that tests and fuzzing can hand
// the functions outputs and names of their own; and the reading of the
// controller's identify data that the lookups share.
#pragma once

#include "velm_common.h"
#include "qarnc_err.h"

#include <cstdio>

// The tool's output stream for the argument vector (argv[0] "nvme"), and its
// end: its wait status, or -1.  Default: QARNCPopenArgv of VELM_NVME_TOOL in
// mode "r", and QARNCPclose.
struct NVMeToolRunner {
    FILE *(*open)(char *const argv[]);
    int (*close)(FILE *stream);
};
extern NVMeToolRunner NVMeTool;

// The vendor name file: VELM_PCI_VENDOR_IDS_FILE.
extern const char *NVMeVendorIdsFile;

// The identify data of the device's controller into data (at least
// VELM_NVME_IDENTIFY_SIZE bytes): true, or false with "Fail to identify
// NVMe controllor" logged at site.
bool NVMeIdentifyRead(const char *device, char *data, QARNCLogSite site);

// A field of the identify data (length bytes at offset) as a string in out:
// blanks kept, a NUL inside the field ends it, cut to size - 1 bytes.
void NVMeIdentifyField(const char *data, int offset, int length, char *out, int size);
