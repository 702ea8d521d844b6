/*
 * Gives the same count as VELMEBoxUnitDiskCountGet, -1 included; it is installed as each unit
 * handle's MaxDiskGet.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitDiskNumGet(EBoxUnitHandle *u)
{
    return VELMEBoxUnitDiskCountGet(u);
}
