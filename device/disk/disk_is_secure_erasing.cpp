#include "velm.h"

// No secure erase is known to this library yet.
int VELMDiskIsSecureErasing(const char *disk)
{
    (void)disk;
    return 0;
}
