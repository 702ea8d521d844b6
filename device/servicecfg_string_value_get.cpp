/*
 * Copies the string value of a top-level key in the service's merged configuration into buf, cut
 * to size-1 characters. Returns 1 when copied, 0 when the key is absent, and -1 with bad format
 * for a non-string value.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

#include <cstdio>

int VELMServiceCfgStringValueGet(const char *service, const char *key, char *buf, int size)
{
    if (service == nullptr || key == nullptr || buf == nullptr || size <= 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    json_object *merged = VELMServiceCfgMergedObjectGet(service);
    if (merged == nullptr) {
        return -1;
    }
    int result = 0;
    json_object *value = nullptr;
    if (json_object_object_get_ex(merged, key, &value)) {
        if (json_object_is_type(value, json_type_string)) {
            snprintf(buf, static_cast<size_t>(size), "%s", json_object_get_string(value));
            result = 1;
        } else {
            QARNC_ERR(VelmErrBadFormat);
            result = -1;
        }
    }
    json_object_put(merged);
    return result;
}
