#include "serial_number.h"
#include "ha.h"
#include "qarnc_conf.h"

// An HA pair has one serial number of its own; a dual-head system without HA
// has none that this appliance could give alone.
int VELMSerialNumberGet(char *buf, int size)
{
    if (HAIsRunning() != 0) {
        return HAGetSn(0, buf, size);
    }
    if (QARNCConfSupportDualHead() != 0) {
        return -1;
    }
    if (VELMIsDorx() != 0) {
        return VELMDorxGetSerialNumber(buf, size);
    }
    return VELMDsinfoGetSerialNumber(buf, size, SerialNumberPlain);
}
