/*
 * Decides whether a disk supports SCT by running the IDENTIFY tool on it and reading the dump.
 * VELMDiskSctCmdSupport first checks the model key, then the SATA type, then the action mask, so
 * the tool runs only when all three allow it. SctIdentifyRead then scans the tool's output.
 */
#include "disk_model.h"
#include "disk_temperature.h"
#include "disk/disk_internal.h"
#include "qarnc_err.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kSgSatIdentify = "/usr/velm/bin/sg_sat_identify";

}  // namespace

int velm_disk::SctIdentifyRead(FILE *fp)
{
    bool response = false;
    char line[256];
    while (QARNCProcFgets(line, sizeof(line), fp) != nullptr) {
        // Lines before the IDENTIFY response header are skipped, and the header line itself is
        // consumed.
        if (!response) {
            response = strstr(line, "Response for IDENTIFY DEVICE ATA") != nullptr;
            continue;
        }
        // The first dump line whose leading hex offset is above 0xC6 decides. With the offset in
        // field 0 and field 1 holding word 200, field 7 holds word 200 + 6 = 206.
        if (velm_disk::HexField(line, 0) > 0xC6) {
            // The line of word 200: word 206 holds the SCT capabilities.
            long word = velm_disk::HexField(line, 7);
            // A negative field reads as no support; otherwise bit 0 of the word is the answer.
            return word >= 0 ? static_cast<int>(word & 1) : 0;
        }
    }
    // With no header, or no line past offset 0xC6, the result is 0.
    return 0;
}

int VELMDiskSctCmdSupport(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    if (QARNCFileCheckKeyValue("/etc.defaults/velminfo.conf", "support_sct_cmd", "yes", 0) != 1 ||
        VELMDiskIsSataDisk(disk) != 1 || VELMDiskSctCmdIsActionOff(disk) == 1) {
        return 0;
    }
    FILE *fp = QARNCPopen(kSgSatIdentify, "r", disk, static_cast<const char *>(nullptr));
    if (fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return 0;
    }
    int result = velm_disk::SctIdentifyRead(fp);
    QARNCPclose(fp);
    return result;
}
