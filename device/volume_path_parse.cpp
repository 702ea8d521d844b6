/*
 * Classifies a mount path by its "/volume" prefix and reads the volume number that follows it. The
 * prefix table is searched in order and the first match wins. Internal and expansion-unit paths
 * must hold only digits up to the next "/" or the end; the other kinds take whatever leading
 * digits follow, or 0 when there are none.
 */
#include "volume.h"
#include "qarnc_err.h"

#include <climits>
#include <cstring>
#include <syslog.h>

namespace {

// Pairs a path prefix with the VolumePathType it stands for.
struct Prefix {
    const char *text;
    int type;
};

// Longer prefixes first: "/volume" begins every one of them.
constexpr Prefix kPrefixes[] = {
    {"/volumeX", VolumePathEUnit},
    {"/volumeUSB", VolumePathUsb},
    {"/volumeSATA", VolumePathSata},
    {"/volumeGluster", VolumePathGluster},
    {"/volume", VolumePathInternal},
};

}  // namespace

int VELMVolumePathParse(const char *path, int *number, int *type)
{
    if (path == nullptr || number == nullptr || type == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    const Prefix *found = nullptr;
    for (const Prefix &p : kPrefixes) {
        // Order matters: "/volumeUSB1" also begins with "/volume", and matching that first would
        // reject it for its non-digits.
        if (strncmp(path, p.text, strlen(p.text)) == 0) {
            found = &p;
            break;
        }
    }
    if (found == nullptr) {
        QARNC_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
        return 0;
    }
    const char *rest = path + strlen(found->text);
    bool numbered = found->type == VolumePathInternal || found->type == VolumePathEUnit;
    if (numbered) {
        // "/volume1/share" passes and "/volume1a" returns 0; "/volume" alone gives number 0.
        for (const char *c = rest; *c != '\0' && *c != '/'; ++c) {
            if (*c < '0' || *c > '9') {
                QARNC_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
                return 0;
            }
        }
    }
    // The leading digits; a number too large for a volume is no volume.
    long long value = 0;
    for (const char *c = rest; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + (*c - '0');
        // "/volume99999999999" returns 0 instead of wrapping around.
        if (value > INT_MAX) {
            QARNC_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
            return 0;
        }
    }
    *number = static_cast<int>(value);
    *type = found->type;
    return 1;
}
