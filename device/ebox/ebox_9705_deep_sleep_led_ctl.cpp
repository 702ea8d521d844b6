/*
 * Switches the 9705 deep-sleep LED through the DeepSleepLed row of setOutput9705.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox9705DeepSleepLedCtl(EBoxUnitHandle *h, int on)
{
    return velm_ebox::setOutput9705(h, velm_ebox::Output9705::DeepSleepLed, on);
}
