/*
 * Reads a debug override value as text into a buffer of cbValue bytes, then converts it with
 * strtol in the given base.
 */
#include "disk_status_debug.h"
#include "disk_status_debug_internal.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

int VELMDiskStatusDebugIntGet(const char *disk, const char *key, int cbValue, int base, int *value)
{
    if (disk == nullptr || value == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    std::vector<char> text(static_cast<size_t>(cbValue));
    int rc = VELMDiskStatusDebugGet(disk, key, text.data(), cbValue);
    if (rc != 1) {
        return rc;
    }
    // A text that is no number reads as 0 (strtol reports no error for it).
    errno = 0;
    long number = strtol(text.data(), nullptr, base);
    // ERANGE means the number does not fit in a long, for example "99999999999999999999" in base
    // 10; this case gives 0, not -1, the same as an absent key.
    if (errno == EINVAL || errno == ERANGE) {
        return 0;
    }
    *value = static_cast<int>(number);
    return 1;
}
