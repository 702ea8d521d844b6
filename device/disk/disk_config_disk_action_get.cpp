#include "velm.h"

// The disk action files are not read yet: every lookup fails as for a
// missing action file.
int VELMDiskConfigDiskActionGet(const char *disk, unsigned *mask, DiskActionList **list)
{
    (void)disk;
    (void)list;
    if (mask != nullptr) {
        *mask = 0;
    }
    QARNC_ERR(VelmErrParseFailed);
    return -1;
}
