/*
 * Degrees of attribute 190 through the shared attribute temperature lookup.
 */
#include "smartctl.h"
#include "smartctl_internal.h"

int VELMSmartctlAirflowTemperatureGet(const unsigned char *values)
{
    return VELMSmartctlAttrTemperature(values, 190);
}
