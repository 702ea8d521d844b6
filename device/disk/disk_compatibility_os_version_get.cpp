/*
 * Reads the base and nano numbers of the installed system from the key-value file
 * /etc.defaults/VERSION and returns them as integers.
 */
#include "disk_compatibility.h"
#include "qarnc_err.h"
#include "qarnc_key_value.h"

#include <cstdio>
#include <syslog.h>

namespace {

constexpr char kVersionFile[] = "/etc.defaults/VERSION";

}  // namespace

int VELMDiskCompatibilityOSVersionGet(int *base, int *nano)
{
    if (base == nullptr || nano == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid input");
        return -1;
    }
    char baseText[16] = "";
    char nanoText[16] = "";
    // A missing or empty key fails the call with -1.
    if (QARNCFileGetKeyValue(kVersionFile, "base", baseText, sizeof(baseText), 0) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to get ORX base number");
        return -1;
    }
    if (QARNCFileGetKeyValue(kVersionFile, "nano", nanoText, sizeof(nanoText), 0) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to get ORX nano number");
        return -1;
    }
    // %d takes only the leading digits, so "42abc" gives 42; a value with no leading number is
    // logged and becomes 0, yet the call still succeeds.
    if (sscanf(baseText, "%d", base) != 1) {
        QARNC_LOG(LOG_ERR, "Fail to get build number from %s", baseText);
        *base = 0;
    }
    if (sscanf(nanoText, "%d", nano) != 1) {
        QARNC_LOG(LOG_ERR, "Fail to get nano from %s", nanoText);
        *nano = 0;
    }
    return 0;
}
