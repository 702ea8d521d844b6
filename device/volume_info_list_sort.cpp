#include "volume.h"

// Ascending by volume number.  Insertion into a new chain keeps volumes of
// equal numbers in their order and needs no memory.
VolumeInfo *VELMVolumeInfoListSort(VolumeInfo *list)
{
    VolumeInfo *sorted = nullptr;
    while (list != nullptr) {
        VolumeInfo *node = list;
        list = list->next;
        VolumeInfo **at = &sorted;
        while (*at != nullptr && (*at)->number <= node->number) {
            at = &(*at)->next;
        }
        node->next = *at;
        *at = node;
    }
    return sorted;
}
