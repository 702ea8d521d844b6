#include "servicecfg.h"
#include "servicecfg_internal.h"

void VELMServiceCfgObjectMerge(json_object *src, json_object *dst)
{
    if (src == dst || !json_object_is_type(src, json_type_object) || !json_object_is_type(dst, json_type_object)) {
        return;
    }
    json_object_object_foreach(src, key, value)
    {
        json_object_object_del(dst, key);
        // The value now belongs to both objects: one more reference, which
        // goes back when the destination will not take it.
        json_object *shared = json_object_get(value);
        if (json_object_object_add(dst, key, shared) != 0) {
            json_object_put(shared);
        }
    }
}
