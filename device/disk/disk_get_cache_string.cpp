#include "disk_cache.h"
#include "qarnc_err.h"

#include <cstdio>

int VELMDiskGetCacheString(const char *disk, const char *attr, char *buf, int size)
{
    // The copy keeps size - 1 characters: a size below 1 has no room at all.
    if (disk == nullptr || attr == nullptr || buf == nullptr || size < 1) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    FILE *fp = VELMDiskGetCacheFile(disk, attr);
    if (fp == nullptr) {
        QARNC_ERR(QARNCErrGet());
        return -1;
    }
    char text[256] = {};
    size_t n = fread(text, 1, sizeof(text) - 1, fp);
    bool failed = ferror(fp) != 0;
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (failed) {
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    text[n] = '\0';
    snprintf(buf, static_cast<size_t>(size), "%s", text);
    return 0;
}
