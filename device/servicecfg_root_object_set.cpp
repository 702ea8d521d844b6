/*
 * Writes obj as the service's configuration file of the given type, through the path
 * VELMServiceCfgConfigPathGet builds and VELMServiceCfgFileWrite; obj stays with the caller.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

int VELMServiceCfgRootObjectSet(const char *service, json_object *obj, int fileType)
{
    if (service == nullptr) {
        SERVICECFG_BAD_ARGUMENT("((void *)0) != szService");
        return -1;
    }
    if (obj == nullptr) {
        SERVICECFG_BAD_ARGUMENT("NULL != pObj");
        return -1;
    }
    char path[4095];
    if (VELMServiceCfgConfigPathGet(fileType, service, path, sizeof(path)) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to get config for service [%s]", service);
        return -1;
    }
    return VELMServiceCfgFileWrite(path, obj);
}
