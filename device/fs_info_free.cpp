/*
 * Releases an FSInfo record with free; a NULL record is harmless.
 */
#include "fs.h"

#include <cstdlib>

void VELMFSInfoFree(FSInfo *info)
{
    free(info);
}
