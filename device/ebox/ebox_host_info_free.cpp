/*
 * Frees a whole chain of host records, each with its disk list and chip handle list; each next
 * link is read before its record is freed.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

#include <cstdlib>

// The host semaphores stay: other processes use them.
void VELMEBoxHostInfoFree(EBoxHostInfo *list)
{
    while (list != nullptr) {
        EBoxHostInfo *next = list->next;
        if (list->devices != nullptr) {
            QARNCSzListFree(list->devices);
        }
        VELMEBoxChipHandleListFree(list->unit.chip);
        free(list);
        list = next;
    }
}
