/*
 * Builds a disk's unit name as "model-port" from the block device's unique model and its
 * expansion-unit index, then returns the disk's device index. Each failed step gives -1.
 */
#include "block_info.h"
#include "disk/disk_info.h"
#include "ebox/ebox_host_info.h"
#include "ebox_port.h"
#include "ebox/ebox_internal.h"

#include <cstdio>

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
    return VELMDiskDevIndexGet(disk);
}
