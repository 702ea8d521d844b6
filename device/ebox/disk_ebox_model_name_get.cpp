#include "velm.h"

// Expansion units are not enumerated yet: no unit name.
int VELMDiskEBoxModelNameGet(const char *disk, char *buf, int size)
{
    (void)disk;
    (void)buf;
    (void)size;
    return -1;
}
