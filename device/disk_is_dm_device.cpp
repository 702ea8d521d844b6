/*
 * Tells whether a device is a device-mapper device. It compares the major number in
 * /sys/block/<name>/dev with the device-mapper entry in /proc/devices. The /proc/devices search is
 * kept in gDmMajor once it succeeds. Every failure, from null input to an unreadable or malformed
 * file, answers 0; the function never returns -1.
 */
#include "dev.h"
#include "disk_dm.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

// The device-mapper's major number, once "/proc/devices" has shown it; a
// search that does not find it is made again on the next call.
int gDmMajor = -1;

// Scans /proc/devices for lines of the form "<major> <name>" and stores the major number of the
// first line named device-mapper. A failed open, or no match, leaves gDmMajor at -1.
void DmMajorSearch()
{
    FILE *fp = fopen("/proc/devices", "re");
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "fopen %s failed", "/proc/devices");
        return;
    }
    char line[64];
    while (QARNCProcFgets(line, sizeof(line), fp) != nullptr) {
        int major;
        char name[256];
        // Section headings in /proc/devices do not start with a number, so sscanf fails on them
        // and they are skipped.
        if (sscanf(line, "%d %255s\n", &major, name) == 2 && strcmp(name, "device-mapper") == 0) {
            gDmMajor = major;
            break;
        }
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
}

}  // namespace

int VELMDiskIsDmDevice(const char *szDevice)
{
    if (szDevice == nullptr) {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szDevice", 0);
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    char name[32];
    if (VELMDevNameGet(szDevice, name, sizeof(name)) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get device name of %s", szDevice);
        return 0;
    }
    char path[128];
    snprintf(path, sizeof(path), "/sys/block/%s/dev", name);
    // When the name has no regular dev file under /sys/block, the answer is 0 and nothing is
    // logged.
    if (QARNCFileIsRegular(path) != 1) {
        return 0;
    }
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "fopen %s failed", path);
        return 0;
    }
    char line[32];
    char *got = QARNCProcFgets(line, sizeof(line), fp);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (got == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to read from %s", path);
        return 0;
    }
    int major;
    int minor;
    // The file holds "major:minor"; for example, "8:16" gives major 8.
    if (sscanf(line, "%d:%d", &major, &minor) != 2) {
        QARNC_LOG(LOG_ERR, "content is not major:minor : %s", line);
        return 0;
    }
    if (gDmMajor == -1) {
        DmMajorSearch();
    }
    // A failed search leaves gDmMajor at -1, so the answer is 0 even if the disk's major number is
    // -1.
    return gDmMajor != -1 && major == gDmMajor ? 1 : 0;
}
