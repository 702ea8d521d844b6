#include "disk_temperature.h"
#include "disk/disk_internal.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace {

constexpr const char *kSgRaw = "/usr/velm/bin/sg_raw";

}  // namespace

// The output is read to its end: a tool cut off in mid-write would die of
// the closed pipe and a good reading would be judged by its exit.
int velm_disk::SctTemperatureRead(FILE *fp)
{
    long value = -1;
    bool found = false;
    char line[256];
    while (QARNCProcFgets(line, sizeof(line), fp) != nullptr) {
        if (found) {
            continue;
        }
        long offset = velm_disk::HexField(line, 0);
        if (offset > 0xB8) {
            // The line of offset 0xC0: byte 200 is the current temperature.
            value = velm_disk::HexField(line, 9);
            found = true;
        }
    }
    // A byte of the dump reads from 0 up, and it is judged as printed:
    // anything else there is no reading.
    return value >= 0 && value <= 100 ? static_cast<int>(value) : -1;
}

int VELMDiskSctTemperatureGet(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (VELMDiskSctCmdSupportCacheGet(disk) == 0) {
        return -1;
    }
    // ATA PASS-THROUGH(16), PIO data-in of one block: READ LOG EXT of the
    // SCT command/status log (0xE0).
    FILE *fp = QARNCPopen(kSgRaw, "r", "-r", "512", disk, "85", "08", "0e", "00", "00", "00", "01", "00", "e0",
                          "00", "00", "00", "00", "00", "2f", "00", static_cast<const char *>(nullptr));
    if (fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    int value = velm_disk::SctTemperatureRead(fp);
    int status = QARNCPclose(fp);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return value;
}
