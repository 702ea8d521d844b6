/*
 * Reads a volume's attribute word from an extended attribute on the volume's base directory and
 * parses it as a decimal number. Only internal and expansion-unit volumes are looked at. For any
 * other volume, and for an absent, unreadable or empty attribute, the word stays at its default 1
 * and 0 is returned.
 */
#include "volume.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstdio>
#include <sys/types.h>
#include <sys/xattr.h>
#include <syslog.h>

#define VOLUME_ATTRIBUTE_NAME "user.velm.vol.attr"

int VELMVolumeAttributeGet(const char *path, int *attr)
{
    if (path == nullptr || attr == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameter.");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    VolumePathInfo info;
    if (VELMVolumePathParseEx(path, &info) != 0) {
        return -1;
    }
    *attr = 1;
    // *attr was set to 1 before this check, so every return of 0 leaves a word in it.
    if (info.type != VolumePathInternal && info.type != VolumePathEUnit) {
        QARNC_LOG(LOG_INFO,
                  "Device location[%d] of path[%s] is not internal, so it wouldn't check volume attribute on it",
                  info.type, path);
        return 0;
    }
    char value[1024] = {};
    // One byte is held back so the buffer stays terminated even when the value fills it.
    ssize_t n = getxattr(info.basePath, VOLUME_ATTRIBUTE_NAME, value, sizeof(value) - 1);
    if (n < 0) {
        if (errno != ENODATA) {
            QARNC_LOG(LOG_INFO, "Failed to get xattr[%s] on path[%s], errno:[%d]", VOLUME_ATTRIBUTE_NAME, info.basePath,
                      errno);
        }
        // A failed read is logged unless the attribute is simply absent, and in both cases it
        // counts as "no attribute", not as a failure.
        return 0;
    }
    if (n == 0) {
        return 0;
    }
    // The writer stores the number with its terminating byte.
    value[n - 1] = '\0';
    // A stored "6" plus its terminator gives n = 2, value "6" and word 6.
    int word = 0;
    if (sscanf(value, "%d", &word) != 1) {
        QARNC_LOG(LOG_ERR, "Failed to read formatted data from string, errno:[%d], szValue:[%s]", errno, value);
        QARNC_ERR(VelmErrParseFailed);
        return -1;
    }
    *attr = word;
    return 0;
}
