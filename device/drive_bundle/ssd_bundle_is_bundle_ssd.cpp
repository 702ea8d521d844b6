#include "disk/disk_cache.h"
#include "drive_bundle.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdlib>
#include <syslog.h>

// Answers from the disk attribute cache when it holds the bundle SSD value; otherwise the database
// decides.
int VELMSsdBundleIsBundleSsd(const char *disk)
{
    if (disk == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid input parameters");
        return -1;
    }
    char value[32] = "";
    int rc = VELMDiskGetAttrStrFromCache(disk, DiskCacheBundleSsd, value, sizeof(value));
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get is bundle ssd from cache");
        return -1;
    }
    // A cache result of 1 sends the question to the database check.
    if (rc == 1) {
        return VELMSsdBundleIsBundleSsdFromDB(disk);
    }
    QARNCStrTrim(value, nullptr, nullptr);
    char *end = nullptr;
    long number = strtol(value, &end, 10);
    // Only text that parses entirely as the number 1 after trimming, such as " 1 ", answers 1;
    // "1x" or empty text answers 0.
    return (end != value && *end == '\0' && number == 1) ? 1 : 0;
}
