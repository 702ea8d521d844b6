/*
 * Matches a disk's vendor, read into a 32-byte buffer, against an extended regular expression. An
 * empty pattern matches every disk, and a failed read matches none.
 */
#include "disk_action.h"
#include "disk_model.h"
#include "qarnc_err.h"

#include <regex.h>
#include <syslog.h>

int VELMDiskActionVendorMatch(const char *disk, const char *pattern)
{
    if (disk == nullptr || pattern == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid arguments");
        return 0;
    }
    if (pattern[0] == '\0') {
        return 1;
    }
    char vendor[32];
    if (VELMDiskLnxDiskGetVendor(disk, vendor, sizeof(vendor)) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to get disk vendor name of %s", disk);
        return 0;
    }
    return VELMDiskRegexMatch(vendor, pattern, REG_EXTENDED, REG_NOTEOL, 0) == 1 ? 1 : 0;
}
