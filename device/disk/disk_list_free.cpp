/*
 * Frees every node of a list and the DiskInfo each node holds; a null list is accepted.
 */
#include "disk_info.h"

#include <cstdlib>

void VELMDiskListFree(DiskList *list)
{
    while (list != nullptr) {
        DiskList *next = list->next;
        VELMDiskInfoFree(list->info);
        free(list);
        list = next;
    }
}
