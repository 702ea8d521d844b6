/*
 * Looks up key in a JSON object and hands the value out only when it is an array: 0 with *out set,
 * otherwise -1 with *out untouched.
 */
#include "disk_compatibility.h"

#include <json-c/json.h>

int VELMDiskCompatibilityJsonArrayGet(json_object *obj, const char *key, json_object **out)
{
    if (obj == nullptr || key == nullptr || out == nullptr) {
        return -1;
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(obj, key, &value) || !json_object_is_type(value, json_type_array)) {
        return -1;
    }
    *out = value;
    return 0;
}
