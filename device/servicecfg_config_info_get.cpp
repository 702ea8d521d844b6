/*
 * Appends to the caller's list the strings of the configuration entry named by a type bit, read
 * from the service's merged configuration. The bit must be in the table.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

int VELMServiceCfgConfigInfoGet(const char *service, int typeBit, SzList **list)
{
    if (service == nullptr || list == nullptr || *list == nullptr || ServiceCfgInfoTypeFind(typeBit) == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    json_object *merged = VELMServiceCfgMergedObjectGet(service);
    if (!json_object_is_type(merged, json_type_object)) {
        if (merged != nullptr) {
            json_object_put(merged);
        }
        QARNC_ERR(VelmErrBadFormat);
        return -1;
    }
    int result = 0;
    // Every table row with that bit is visited. A row whose parent key is absent is skipped rather
    // than treated as an error.
    for (const ServiceCfgInfoType *row = VELMServiceCfgInfoTypeTableGet(); row->bit != 0; ++row) {
        if (row->bit != typeBit) {
            continue;
        }
        json_object *holder = merged;
        if (row->parent != nullptr) {
            if (!json_object_object_get_ex(merged, row->parent, &holder)) {
                continue;
            }
            // A parent that is present but not an object is a format error and ends the walk with
            // -1.
            if (!json_object_is_type(holder, json_type_object)) {
                QARNC_ERR(VelmErrBadFormat);
                result = -1;
                break;
            }
        }
        if (VELMServiceCfgListGetFromArray(holder, row->key, list) < 0) {
            result = -1;
            break;
        }
    }
    // The merged object is released on each path that obtained it. Items appended before a failure
    // stay in the list.
    json_object_put(merged);
    return result;
}
