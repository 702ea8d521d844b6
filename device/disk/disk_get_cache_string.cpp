/*
 * Copies a disk's cached attribute text into buf through the shared cache reader.
 */
#include "disk_cache.h"
#include "disk_internal.h"
#include "qarnc_err.h"

#include <cstdio>

int VELMDiskGetCacheString(const char *disk, const char *attr, char *buf, int size)
{
    // The copy keeps size - 1 characters: a size below 1 has no room at all.
    if (disk == nullptr || attr == nullptr || buf == nullptr || size < 1) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return velm_disk::CacheValueRead(disk, attr, QARNC_HERE, [buf, size](FILE *fp) {
        char text[256] = {};
        // At most 255 bytes are read, so longer content is cut. The text is then cut again to size
        // - 1 characters in buf, any trailing newline included.
        size_t n = fread(text, 1, sizeof(text) - 1, fp);
        if (ferror(fp) != 0) {
            return false;
        }
        text[n] = '\0';
        snprintf(buf, static_cast<size_t>(size), "%s", text);
        return true;
    });
}
