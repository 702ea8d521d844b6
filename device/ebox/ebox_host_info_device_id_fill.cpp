/*
 * Fills a host record's deviceId through its handle's DeviceIdGet operation.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoDeviceIdFill(EBoxHostInfo *info, char *buf, int size)
{
    return velm_ebox::hostInfoIdFill(info, &EBoxUnitHandle::DeviceIdGet, &EBoxHostInfo::deviceId, buf, size);
}
