/*
 * Frees a linked list of SMART attributes node by node, first its six text fields and then the
 * node itself; a null list does nothing.
 */
#include "smartctl.h"

#include <cstdlib>

void VELMSmartctlAttrListFree(SmartAttr *list)
{
    while (list != nullptr) {
        SmartAttr *next = list->next;
        free(list->id);
        free(list->name);
        free(list->value);
        free(list->worst);
        free(list->threshold);
        free(list->raw);
        free(list);
        list = next;
    }
}
