/*
 * Answers with VELMGlusterfsHasRole for role 1, passing its result through.
 */
#include "volume.h"
#include "velmglusterfs_int.h"

int VELMGlusterfsIsStorageNode()
{
    return VELMGlusterfsHasRole(1);
}
