/*
 * Gets the custom serial number from HA when it runs, refuses it (-1) on dual-head models, and
 * otherwise reads it from dsinfo.
 */
#include "serial_number.h"
#include "ha.h"
#include "qarnc_conf.h"

int VELMCustomSerialNumberGet(char *buf, int size)
{
    if (HAIsRunning() != 0) {
        return HAGetSn(1, buf, size);
    }
    if (QARNCConfSupportDualHead() != 0) {
        return -1;
    }
    return VELMDsinfoGetSerialNumber(buf, size, SerialNumberCustom);
}
