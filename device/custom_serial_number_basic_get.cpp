/*
 * Returns the custom serial number from VELMDsinfoGetSerialNumber, with no HA or dual-head checks.
 */
#include "serial_number.h"

int VELMCustomSerialNumberBasicGet(char *buf, int size)
{
    return VELMDsinfoGetSerialNumber(buf, size, SerialNumberCustom);
}
