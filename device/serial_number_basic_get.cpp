#include "velm.h"

int VELMSerialNumberBasicGet(char *buf, int size)
{
    return VELMDsinfoGetSerialNumber(buf, size, SerialNumberPlain);
}
