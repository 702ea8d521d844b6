/*
 * The plain kind, without the HA, dual-head and virtual-instance checks of VELMSerialNumberGet.
 */
#include "serial_number.h"

int VELMSerialNumberBasicGet(char *buf, int size)
{
    return VELMDsinfoGetSerialNumber(buf, size, SerialNumberPlain);
}
