/*
 * Builds a service's effective configuration: the validated base object with the override file's
 * top-level keys laid over it, then the runtime file's keys, so runtime wins. The caller owns the
 * result.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

#include <initializer_list>

json_object *VELMServiceCfgMergedObjectGet(const char *service)
{
    if (service == nullptr) {
        SERVICECFG_BAD_ARGUMENT("((void *)0) != szService");
        return nullptr;
    }
    json_object *merged = VELMServiceCfgRootObjectGet(service, ServiceCfgFileBase);
    if (merged == nullptr) {
        return nullptr;
    }
    for (int type : {ServiceCfgFileOverride, ServiceCfgFileRuntime}) {
        json_object *layer = VELMServiceCfgRootObjectGet(service, type);
        VELMServiceCfgObjectMerge(layer, merged);
        if (layer != nullptr) {
            json_object_put(layer);
        }
    }
    return merged;
}
