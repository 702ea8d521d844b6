/*
 * Forwards the power-on check, with the caller's inputs, through velm_ebox::onChip.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitIsPowerOn(EBoxUnitHandle *u, const unsigned int *inputs)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::IsPowerOn, -1, inputs);
}
