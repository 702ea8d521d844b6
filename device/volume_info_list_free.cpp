/*
 * Frees each record of a VolumeInfo chain in order; a null list does nothing.
 */
#include "volume.h"

#include <cstdlib>

void VELMVolumeInfoListFree(VolumeInfo *list)
{
    while (list != nullptr) {
        VolumeInfo *next = list->next;
        free(list);
        list = next;
    }
}
