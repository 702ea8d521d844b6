#include "velm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kSgSatIdentify = "/usr/velm/bin/sg_sat_identify";

// The number at position index (0 the word offset) of a line of
// hexadecimal numbers, or -1 when the line has fewer numbers.
long HexField(const char *line, int index)
{
    const char *p = line;
    for (int i = 0;; i++) {
        char *end;
        long value = strtol(p, &end, 16);
        if (end == p) {
            return -1;
        }
        if (i == index) {
            return value;
        }
        p = end;
    }
}

}  // namespace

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
    int result = 0;
    bool response = false;
    char line[256];
    while (QARNCProcFgets(line, sizeof(line), fp) != nullptr) {
        if (!response) {
            response = strstr(line, "Response for IDENTIFY DEVICE ATA") != nullptr;
            continue;
        }
        if (HexField(line, 0) > 0xC6) {
            // The line of word 200: word 206 holds the SCT capabilities.
            long word = HexField(line, 7);
            result = word >= 0 ? static_cast<int>(word & 1) : 0;
            break;
        }
    }
    QARNCPclose(fp);
    return result;
}
