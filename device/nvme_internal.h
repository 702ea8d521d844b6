// Test seams of the NVMe controller data: how the NVMe tool is started and
// ended, and the PCI vendor name file, so that tests and fuzzing can hand
// the functions outputs and names of their own.
#pragma once

#include "velm_common.h"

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
