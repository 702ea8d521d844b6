/*
 * Reports fan errors for the inputs through velm_ebox::onChip, passing -1 alongside.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitWhichFanErr(EBoxUnitHandle *u, unsigned int *inputs)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::WhichFanErr, -1, inputs);
}
