/*
 * Runs the NVMe command-line tool on a device and reads its binary output. The name first gets its
 * /dev prefix. The tool is started through the replaceable NVMeTool runner inside a critical
 * section. Exactly size bytes are then read before the stream is closed.
 */
#include "critical_section.h"
#include "nvme.h"
#include "nvme_internal.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <syslog.h>

namespace {

FILE *toolOpen(char *const argv[])
{
    return QARNCPopenArgv(VELM_NVME_TOOL, "r", argv);
}

}  // namespace

// Default runner; tests may swap its open and close to feed their own output.
NVMeToolRunner NVMeTool = {toolOpen, QARNCPclose};

// The tool needs root to talk to the controller; the ids are raised only
// while it is started and are back before its output is read.
int VELMNVMeCmdRawBinaryGet(const char *device, const char *subCommand, char *buf, int size)
{
    if (device == nullptr || subCommand == nullptr || buf == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    char path[4096];
    if (VELMNVMeDevPrefixAdd(device, path, sizeof(path)) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to concatenate \"/dev/\"");
        return -1;
    }
    char *const argv[] = {const_cast<char *>("nvme"), const_cast<char *>(subCommand),
                          const_cast<char *>("--raw-binary"), path, nullptr};
    CriticalSection section;
    ENTERCriticalSection(&section);
    FILE *fp = NVMeTool.open(argv);
    LEAVECriticalSection(&section);
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "Fail to exec: %s %s %s %s", argv[0], argv[1], argv[2], argv[3]);
        return -1;
    }
    int rc = 0;
    // Any short read, such as a tool that writes less or stops early, gives -1; the stream is
    // closed either way.
    if (fread(buf, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size)) {
        QARNC_LOG(LOG_ERR, "fread failed");
        rc = -1;
    }
    NVMeTool.close(fp);
    return rc;
}
