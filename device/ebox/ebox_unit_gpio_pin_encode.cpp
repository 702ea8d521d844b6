/*
 * Encodes a GPIO pin through velm_ebox::onChip, passing the pin cast to unsigned alongside it.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

unsigned int VELMEBoxUnitGpioPinEncode(EBoxUnitHandle *u, int pin)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::GpioPinEncode, static_cast<unsigned int>(pin), pin);
}
