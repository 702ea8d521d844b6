#include "velm.h"

#include <cstdlib>

void VELMDiskInfoFree(DiskInfo *info)
{
    free(info);
}
