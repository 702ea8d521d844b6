#include "velm.h"

// The adapter card configuration is not consulted yet: nothing is blocked.
int VELMDiskCheckValid(const char *disk)
{
    (void)disk;
    return -1;
}
