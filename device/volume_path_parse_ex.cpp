#include "velm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void setBase(VolumePathInfo *info, int type, const char *format, ...) __attribute__((format(printf, 3, 4)));

void setBase(VolumePathInfo *info, int type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(info->basePath, sizeof(info->basePath), format, args);
    va_end(args);
    info->type = type;
}

}  // namespace

// Each form fits when the scan assigns every number (and name) it holds;
// what follows them is not looked at.  Names are read up to the next "/",
// bounded by the name buffer.
int VELMVolumePathParseEx(const char *path, VolumePathInfo *info)
{
    if (path == nullptr || info == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int vol = 0, a = 0, b = 0;
    char name[128] = "";
    if (sscanf(path, "/volume%d.snap_%d", &vol, &a) == 2) {
        setBase(info, VolumePathInternal, "%s%d.snap_%d", "/volume", vol, a);
    } else if (sscanf(path, "/volume%d", &vol) == 1) {
        setBase(info, VolumePathInternal, "%s%d", "/volume", vol);
    } else if (sscanf(path, "/volumeGluster%d", &vol) == 1) {
        setBase(info, VolumePathGluster, "%s%d", "/volumeGluster", vol);
    } else if (sscanf(path, "/volumeX%d", &vol) == 1) {
        setBase(info, VolumePathEUnit, "%s%d", "/volumeX", vol);
    } else if (sscanf(path, "/volumeUSB%d/usbshare%d-%d", &vol, &a, &b) == 3) {
        setBase(info, VolumePathUsb, "%s%d/%s%d-%d", "/volumeUSB", vol, "usbshare", a, b);
    } else if (sscanf(path, "/volumeUSB%d/%127[^/]", &vol, name) == 2 && strncmp(name, "usbshare", 8) == 0) {
        setBase(info, VolumePathUsb, "%s%d/%s", "/volumeUSB", vol, name);
    } else if (sscanf(path, "/volumeSATA%d/satashare%d-%d", &vol, &a, &b) == 3) {
        setBase(info, VolumePathSata, "%s%d/%s%d-%d", "/volumeSATA", vol, "satashare", a, b);
    } else if (sscanf(path, "/volumeSATA%d/%127[^/]", &vol, name) == 2 && strcmp(name, "satashare") == 0) {
        setBase(info, VolumePathSata, "%s%d/%s", "/volumeSATA", vol, "satashare");
    } else if (strncmp(path, "/volumeSATA/satashare", 21) == 0 &&
               sscanf(path, "/volumeSATA/satashare%d-%d", &a, &b) == 2) {
        setBase(info, VolumePathSata, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
    } else if (strncmp(path, "/volumeSATA/satashare", 21) == 0) {
        setBase(info, VolumePathSata, "%s/%s", "/volumeSATA", "satashare");
    } else {
        return -1;
    }
    return 0;
}
