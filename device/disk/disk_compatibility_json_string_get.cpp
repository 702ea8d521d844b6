/*
 * Copies the string form of a JSON object's member into buf, cut to size - 1 characters. A size of
 * 0 only checks that the key exists, and -1 means bad arguments or no such key.
 */
#include "disk_compatibility.h"

#include <json-c/json.h>

#include <cstdio>

int VELMDiskCompatibilityJsonStringGet(json_object *obj, const char *key, char *buf, int size)
{
    if (obj == nullptr || key == nullptr || buf == nullptr || size < 0) {
        return -1;
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(obj, key, &value)) {
        return -1;
    }
    if (size > 0) {
        const char *text = json_object_get_string(value);
        snprintf(buf, static_cast<size_t>(size), "%s", text != nullptr ? text : "");
    }
    return 0;
}
