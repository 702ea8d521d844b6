/*
 * Fills the caller's buffer with a disk's vendor name, cut to size - 1 characters. NVMe SSDs ask
 * the NVMe layer and fall back to "Unknown". Other disks read the sysfs entry device/vendor. When
 * that text starts with "ATA", the disk's model is matched against kVendorTable's patterns
 * (extended, case-insensitive) in order, and the first match's vendor overwrites the buffer. If
 * nothing matches, the buffer keeps the sysfs text.
 */
#include "disk_internal.h"
#include "disk_model.h"
#include "nvme.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <regex.h>

namespace {

// Disk vendors by model text, tried in order, first match wins.
struct VendorRow {
    // A POSIX extended regular expression, compiled again on every call; a null pattern marks the
    // end of the table.
    const char *pattern;
    const char *vendor;
};

// Row order matters. "FIREBALL.+" and "WD.+" have no anchor, so they match anywhere in the model,
// and they act only when no earlier row has matched.
const VendorRow kVendorTable[] = {
    {"^ST.+", "Seagate"},
    {"^D...-.+", "IBM"},
    {"^IBM.+", "IBM"},
    {"^HITACHI.+", "Hitachi"},
    {"^IC.+", "Hitachi"},
    {"^HTS.+", "Hitachi"},
    {"^FUJITSU.+", "Fujitsu"},
    {"^MP.+", "Fujitsu"},
    {"^TOSHIBA.+", "Toshiba"},
    {"^MK.+", "Toshiba"},
    {"^MAXTOR.+", "Maxtor"},
    {"^Pioneer.+", "Pioneer"},
    {"^PHILIPS.+", "Philips"},
    {"^QUANTUM.+", "Quantum"},
    {"FIREBALL.+", "Quantum"},
    {"^WDC.+", "Western Digital"},
    {"WD.+", "Western Digital"},
    {nullptr, nullptr},
};

}  // namespace

int VELMDiskVendorSysfsGet(const char *disk, char *vendor, int size)
{
    if (vendor == nullptr || size <= 0 || disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (VELMNVMeCheckSupportNVMeSSD(disk) != 0) {
        if (VELMNVMeDiskVenderGet(disk, vendor, size) != 0) {
            // An NVMe disk always returns 0; when the NVMe lookup fails, the buffer holds
            // "Unknown".
            snprintf(vendor, static_cast<size_t>(size), "%s", "Unknown");
        }
        return 0;
    }
    char path[256];
    int got = velm_disk::SysBlockLineRead(disk, "device/vendor", vendor, size, path, sizeof(path));
    if (got != 0) {
        // A missing sysfs entry sets a different error code from any other read failure.
        QARNC_ERR(got == velm_disk::kSysBlockNoEntry ? VelmErrNoSuchFile : VelmErrReadFailed);
        return -1;
    }
    // ATA disks all say "ATA": their model tells the maker.
    if (strncmp(vendor, "ATA", 3) != 0) {
        return 0;
    }
    char model[128];
    if (VELMDiskLnxDiskGetModel(disk, model, sizeof(model)) != 0) {
        // When the model cannot be read, the call still returns 0 and the buffer keeps the sysfs
        // vendor text.
        return 0;
    }
    for (const VendorRow *row = kVendorTable; row->pattern != nullptr; ++row) {
        regex_t re;
        if (regcomp(&re, row->pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
            QARNC_ERR(VelmErrBadParameter);
            // A pattern that fails to compile is recorded as an error and skipped; the rows after
            // it are still tried.
            continue;
        }
        int rc = regexec(&re, model, 0, nullptr, 0);
        regfree(&re);
        if (rc == 0) {
            snprintf(vendor, static_cast<size_t>(size), "%s", row->vendor);
            break;
        }
    }
    return 0;
}
