#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

// Disk indexes count from 0, the model's bays from 1.
int VELMEBoxUnitLedDiskStatusIndexControl(EBoxUnitHandle *u, int status, int index)
{
    return VELMEBoxUnitLedDiskStatusControl(u, status, index + 1);
}
