/*
 * Temperature from attribute 194 of a SMART sector, or -1.
 */
#include "smartctl.h"
#include "smartctl_internal.h"

int VELMSmartctlTemperatureGet(const unsigned char *values)
{
    return VELMSmartctlAttrTemperature(values, 194);
}
