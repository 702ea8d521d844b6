#include "velm.h"

// Temperatures are not read yet: unknown.
int VELMDiskTemperatureGet(const char *disk)
{
    (void)disk;
    return -1;
}
