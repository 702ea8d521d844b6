/*
 * Gathers the disk paths of the chips in the unit's chip chain into the caller's buffer as one
 * comma-separated list. Each chip that has DiskPathGet fills a scratch list sized from its
 * MaxDiskGet count, and appendWhole copies only whole paths from it. Returns 1, or 0 on a bad
 * argument, a failed allocation or chip call, or a path that does not fit.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Appends the paths of list one by one, each with a "," after a non-empty
// buf, and only whole: a path cut short names another disk ("/dev/sata1"
// of "/dev/sata12").  false when one does not fit.
bool appendWhole(char *buf, int size, const char *list)
{
    const char *p = list;
    while (*p != '\0') {
        const char *end = strchr(p, ',');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        // Empty items, as from ",," or a trailing comma, add nothing.
        if (len > 0) {
            size_t used = strlen(buf);
            size_t sep = used > 0 ? 1 : 0;
            // With size 16 and used 10, a 5-character path needs 10 + 1 + 5 + 1 = 17 bytes and is
            // refused.
            if (used + sep + len + 1 > static_cast<size_t>(size)) {
                return false;
            }
            if (sep) {
                buf[used++] = ',';
            }
            memcpy(buf + used, p, len);
            buf[used + len] = '\0';
        }
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    return true;
}

}  // namespace

int VELMEBoxUnitDiskPathGet(EBoxUnitHandle *u, char *buf, int size)
{
    // buf must already hold a string: its content is kept, and the paths are appended after it.
    if (u == nullptr || buf == nullptr || size < 1) {
        return 0;
    }
    for (EBoxUnitHandle *chip = u->chip; chip != nullptr; chip = chip->chip) {
        if (chip->DiskPathGet == nullptr) {
            continue;
        }
        // The scratch list gets 32 bytes per disk, so 12 disks give 384 bytes. A count of 0, or no
        // MaxDiskGet, ends the whole call with 0.
        int n = chip->MaxDiskGet != nullptr ? chip->MaxDiskGet(chip) : 0;
        char *list = n > 0 ? static_cast<char *>(calloc(static_cast<size_t>(n), 32)) : nullptr;
        if (list == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to alloc Buf");
            return 0;
        }
        if (!chip->DiskPathGet(chip, list, n * 32)) {
            QARNC_LOG(LOG_ERR, "Failed to get disk path of Host %u", static_cast<unsigned>(chip->number));
            free(list);
            return 0;
        }
        bool fits = appendWhole(buf, size, list);
        free(list);
        if (!fits) {
            return 0;
        }
    }
    return 1;
}
