#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoDeviceIdFill(EBoxHostInfo *info, char *buf, int size)
{
    if (info == nullptr || buf == nullptr || size < 1 || info->unit.DeviceIdGet == nullptr) {
        return 0;
    }
    if (!info->unit.DeviceIdGet(&info->unit, buf, size)) {
        return 0;
    }
    velm_ebox::copyCut(info->deviceId, sizeof(info->deviceId), buf);
    return 1;
}
