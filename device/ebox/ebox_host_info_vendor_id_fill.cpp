#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoVendorIdFill(EBoxHostInfo *info, char *buf, int size)
{
    if (info == nullptr || buf == nullptr || size < 1 || info->unit.VendorIdGet == nullptr) {
        return 0;
    }
    if (!info->unit.VendorIdGet(&info->unit, buf, size)) {
        return 0;
    }
    velm_ebox::copyCut(info->vendorId, sizeof(info->vendorId), buf);
    return 1;
}
