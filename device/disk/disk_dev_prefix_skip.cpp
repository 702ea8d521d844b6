/*
 * Returns path past a leading "/dev/", or path itself when it has none; null stays null.
 */
#include "disk_model.h"

#include <cstring>

const char *VELMDiskDevPrefixSkip(const char *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    return strncmp(path, "/dev/", 5) == 0 ? path + 5 : path;
}
