/*
 * Appends the string items of obj's array under key to *list, skipping non-strings and names
 * already present. A missing key or a non-array value adds nothing and returns the current count;
 * a failed push returns -1.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

int VELMServiceCfgListGetFromArray(json_object *obj, const char *key, SzList **list)
{
    if (obj == nullptr || key == nullptr || list == nullptr || *list == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    json_object *array = nullptr;
    if (!json_object_object_get_ex(obj, key, &array) || !json_object_is_type(array, json_type_array)) {
        return 0;
    }
    size_t count = json_object_array_length(array);
    for (size_t i = 0; i < count; ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        if (!json_object_is_type(item, json_type_string)) {
            continue;
        }
        const char *text = json_object_get_string(item);
        if (QARNCSzListFind(*list, text) < 0 && QARNCSzListPush(list, text) < 0) {
            return -1;
        }
    }
    return (*list)->nItem;
}
