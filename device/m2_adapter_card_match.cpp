/*
 * Decides whether the PCI function in a sysfs directory is the switch of one card row. The vendor
 * and device files must match first. After that, either both subsystem files or a masked field of
 * the config space word decides. Each check gives 1 or 0, and a file that cannot be read counts as
 * no match.
 */
#include "m2.h"
#include "qarnc_err.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

int ConfigWordMatches(const char *pciDir, const M2CardIdRow *row)
{
    char path[4200];
    snprintf(path, sizeof(path), "%s/config", pciDir);
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "%s could not be opened", path);
        return 0;
    }
    int match = 0;
    uint32_t word;
    // For row B (offset 0x420, mask 0x780, shift 7, value 1), a word of 0x00000080 gives (0x80 &
    // 0x780) >> 7 = 1 and matches, while row A wants 0.
    if (fseek(fp, row->configOffset, SEEK_SET) != 0) {
        QARNC_LOG(LOG_ERR, "fseek failed");
    } else if (fread(&word, 1, sizeof(word), fp) != sizeof(word)) {
        QARNC_LOG(LOG_ERR, "fscanf failed");
    } else {
        // The kernel gives configuration space in the machine's own order.
        match = ((word & row->configMask) >> row->configShift) == row->configValue ? 1 : 0;
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    return match;
}

int FileMatches(const char *pciDir, const char *file, const char *expected)
{
    char path[4200];
    snprintf(path, sizeof(path), "%s/%s", pciDir, file);
    return VELMM2AdapterCardSysfsMatch(path, expected);
}

}  // namespace

int VELMM2AdapterCardMatch(const char *pciDir, const M2CardIdRow *row)
{
    if (pciDir == nullptr || row == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameters");
        return 0;
    }
    if (FileMatches(pciDir, "vendor", row->vendor) != 1 || FileMatches(pciDir, "device", row->device) != 1) {
        return 0;
    }
    // The subsystem files decide only when the row names both ids; otherwise the config word tells
    // rows apart.
    if (row->subsystemVendor != nullptr && row->subsystemDevice != nullptr) {
        return FileMatches(pciDir, "subsystem_vendor", row->subsystemVendor) == 1 &&
                       FileMatches(pciDir, "subsystem_device", row->subsystemDevice) == 1
                   ? 1
                   : 0;
    }
    return ConfigWordMatches(pciDir, row);
}
