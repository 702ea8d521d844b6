#include "volume.h"
#include "qarnc_err.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The base path of one form, into info; true when the path begins with it.
// The scan also takes numbers in forms that no volume directory has
// ("/volume01", "/volume 1", "/volume+1", one beyond the int range), which
// would rebuild the base of another volume: such a form does not fit.
bool setBase(const char *path, VolumePathInfo *info, int type, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

bool setBase(const char *path, VolumePathInfo *info, int type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(info->basePath, sizeof(info->basePath), format, args);
    va_end(args);
    info->type = type;
    return strncmp(path, info->basePath, strlen(info->basePath)) == 0;
}

}  // namespace

// Each form fits when the scan assigns every number (and name) it holds and
// the path begins with the base rebuilt from them; what follows them is not
// looked at.  Names are read up to the next "/", bounded by the name buffer.
int VELMVolumePathParseEx(const char *path, VolumePathInfo *info)
{
    if (path == nullptr || info == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int vol = 0, a = 0, b = 0;
    char name[128] = "";
    VolumePathInfo f;
    bool fits =
        (sscanf(path, "/volume%d.snap_%d", &vol, &a) == 2 &&
         setBase(path, &f, VolumePathInternal, "%s%d.snap_%d", "/volume", vol, a)) ||
        (sscanf(path, "/volume%d", &vol) == 1 && setBase(path, &f, VolumePathInternal, "%s%d", "/volume", vol)) ||
        (sscanf(path, "/volumeGluster%d", &vol) == 1 &&
         setBase(path, &f, VolumePathGluster, "%s%d", "/volumeGluster", vol)) ||
        (sscanf(path, "/volumeX%d", &vol) == 1 && setBase(path, &f, VolumePathEUnit, "%s%d", "/volumeX", vol)) ||
        (sscanf(path, "/volumeUSB%d/usbshare%d-%d", &vol, &a, &b) == 3 &&
         setBase(path, &f, VolumePathUsb, "%s%d/%s%d-%d", "/volumeUSB", vol, "usbshare", a, b)) ||
        (sscanf(path, "/volumeUSB%d/%127[^/]", &vol, name) == 2 && strncmp(name, "usbshare", 8) == 0 &&
         setBase(path, &f, VolumePathUsb, "%s%d/%s", "/volumeUSB", vol, name)) ||
        (sscanf(path, "/volumeSATA%d/satashare%d-%d", &vol, &a, &b) == 3 &&
         setBase(path, &f, VolumePathSata, "%s%d/%s%d-%d", "/volumeSATA", vol, "satashare", a, b)) ||
        (sscanf(path, "/volumeSATA%d/%127[^/]", &vol, name) == 2 && strcmp(name, "satashare") == 0 &&
         setBase(path, &f, VolumePathSata, "%s%d/%s", "/volumeSATA", vol, "satashare")) ||
        (strncmp(path, "/volumeSATA/satashare", 21) == 0 &&
         sscanf(path, "/volumeSATA/satashare%d-%d", &a, &b) == 2 &&
         setBase(path, &f, VolumePathSata, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b)) ||
        (strncmp(path, "/volumeSATA/satashare", 21) == 0 &&
         setBase(path, &f, VolumePathSata, "%s/%s", "/volumeSATA", "satashare"));
    if (!fits) {
        return -1;
    }
    *info = f;
    return 0;
}
