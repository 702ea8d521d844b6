#include "velmglusterfs_int.h"

int VELMGlusterfsIsStorageNode()
{
    return VELMGlusterfsHasRole(1);
}
