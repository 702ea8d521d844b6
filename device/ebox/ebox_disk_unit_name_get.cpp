#include "ebox/ebox_internal.h"

#include <cstdio>

namespace {

// The disk's device index.  Stand-in until the disk records are built:
// the position of the disk's bay in its unit, from its SATA record.
int diskDevIndexOf(const char *disk)
{
    return VELMSataDevIndexGet(disk);
}

}  // namespace

int VELMEBoxDiskUnitNameGet(const char *disk, char *buf, int size)
{
    if (disk == nullptr || buf == nullptr || size < 1 || VELMEBoxIsSupported() != 1) {
        return -1;
    }
    char model[32];
    if (VELMBlockInfoUniqueGet(disk, model, sizeof(model)) != 0) {
        return -1;
    }
    int port = 0;
    if (VELMEBoxIndexGet(disk, &port) != 0) {
        return -1;
    }
    snprintf(buf, static_cast<size_t>(size), "%s-%d", model, port);
    return diskDevIndexOf(disk);
}
