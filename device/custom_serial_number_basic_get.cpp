#include "velm.h"

int VELMCustomSerialNumberBasicGet(char *buf, int size)
{
    return VELMDsinfoGetSerialNumber(buf, size, SerialNumberCustom);
}
