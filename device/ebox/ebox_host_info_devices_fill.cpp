/*
 * Adds a host's disks to its device list, allocating the list on first use. It asks the handle's
 * DiskPathGet for comma-separated paths and splits them into the list.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoDevicesFill(EBoxHostInfo *info, char *buf, int size)
{
    if (info == nullptr || buf == nullptr || size < 512 || info->unit.DiskPathGet == nullptr) {
        return 0;
    }
    if (info->devices == nullptr) {
        info->devices = QARNCSzListAlloc(512);
        if (info->devices == nullptr) {
            return 0;
        }
    }
    buf[0] = '\0';
    if (!info->unit.DiskPathGet(&info->unit, buf, size)) {
        return 0;
    }
    return velm_ebox::splitDevices(buf, &info->devices);
}
