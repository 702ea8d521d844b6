#include "velm.h"

#include <cstdio>
#include <syslog.h>

namespace {

constexpr char kVersionFile[] = "/etc.defaults/VERSION";

}  // namespace

int VELMDiskCompatibilityOSVersionGet(int *base, int *nano)
{
    if (base == nullptr || nano == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid input", __FILE_NAME__, __LINE__);
        return -1;
    }
    char baseText[16] = "";
    char nanoText[16] = "";
    if (QARNCFileGetKeyValue(kVersionFile, "base", baseText, sizeof(baseText), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get ORX base number", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (QARNCFileGetKeyValue(kVersionFile, "nano", nanoText, sizeof(nanoText), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get ORX nano number", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (sscanf(baseText, "%d", base) != 1) {
        syslog(LOG_ERR, "%s:%d Fail to get build number from %s", __FILE_NAME__, __LINE__, baseText);
        *base = 0;
    }
    if (sscanf(nanoText, "%d", nano) != 1) {
        syslog(LOG_ERR, "%s:%d Fail to get nano from %s", __FILE_NAME__, __LINE__, nanoText);
        *nano = 0;
    }
    return 0;
}
