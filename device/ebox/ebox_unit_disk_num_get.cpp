#include "ebox/ebox_internal.h"

int VELMEBoxUnitDiskNumGet(EBoxUnitHandle *u)
{
    return VELMEBoxUnitDiskCountGet(u);
}
