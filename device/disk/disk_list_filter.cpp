/*
 * Removes in place every node for which drop returns nonzero, freeing the node and its record, and
 * returns how many nodes are kept.
 */
#include "disk_info.h"

#include <cstdlib>

int VELMDiskListFilter(DiskList **list, int (*drop)(const DiskList *node))
{
    if (list == nullptr || drop == nullptr) {
        return 0;
    }
    int kept = 0;
    // link points at the pointer to rewrite, so removing the head needs no special case.
    DiskList **link = list;
    while (*link != nullptr) {
        DiskList *node = *link;
        if (drop(node) != 0) {
            *link = node->next;
            VELMDiskInfoFree(node->info);
            free(node);
        } else {
            ++kept;
            link = &node->next;
        }
    }
    return kept;
}
