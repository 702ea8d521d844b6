/*
 * Frees the selector list node by node, then the entry itself, and sets *conf to null so that a
 * second call does nothing.
 */
#include "drive_bundle.h"

#include <cstdlib>

void VELMDriveBundleModelConfFree(DriveBundleModelConf **conf)
{
    if (conf == nullptr || *conf == nullptr) {
        return;
    }
    BundleSmartAttr *attr = (*conf)->attrs;
    while (attr != nullptr) {
        BundleSmartAttr *next = attr->next;
        free(attr);
        attr = next;
    }
    free(*conf);
    *conf = nullptr;
}
