/*
 * Reads one GPIO pin into *value through velm_ebox::onChip.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitReadGpio(EBoxUnitHandle *u, int pin, unsigned int *value)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::ReadGpio, 0, pin, value);
}
