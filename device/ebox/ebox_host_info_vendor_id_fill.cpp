/*
 * Fills a host record's vendorId from its chip handle's VendorIdGet slot through hostInfoIdFill.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoVendorIdFill(EBoxHostInfo *info, char *buf, int size)
{
    return velm_ebox::hostInfoIdFill(info, &EBoxUnitHandle::VendorIdGet, &EBoxHostInfo::vendorId, buf, size);
}
