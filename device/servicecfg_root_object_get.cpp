/*
 * Loads the root JSON object of one of a service's three configuration files. A base file must
 * exist, be an object and pass VELMServiceCfgValidate. An override or runtime file that is missing
 * or holds a JSON null gives a new empty object instead. One that holds any other non-object is
 * deleted and reported as bad format. The caller owns the returned object.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"
#include "qarnc_file.h"

#include <unistd.h>

json_object *VELMServiceCfgRootObjectGet(const char *service, int fileType)
{
    if (service == nullptr) {
        SERVICECFG_BAD_ARGUMENT("((void *)0) != szService");
        return nullptr;
    }
    char path[4095];
    if (VELMServiceCfgConfigPathGet(fileType, service, path, sizeof(path)) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to get config for service [%s]", service);
        return nullptr;
    }
    // Any result other than 1 counts as not regular, so for override and runtime files a missing
    // path simply starts from an empty object.
    const bool regular = QARNCFileIsRegular(path) == 1;
    if (fileType == ServiceCfgFileBase && !regular) {
        QARNC_LOG(LOG_ERR, "service config for service [%s] is not exist", service);
        QARNC_ERR(VelmErrNoSuchFile);
        return nullptr;
    }
    json_object *obj = nullptr;
    if (regular) {
        // A file that is there but cannot be read is not an empty one: its
        // content would be lost by the next write.
        if (ServiceCfgParseFile(path, &obj) == ServiceCfgRead::Failed) {
            QARNC_LOG(LOG_ERR, "Failed to read [%s]: %m", path);
            QARNC_ERR(VelmErrReadFailed);
            return nullptr;
        }
    }
    if (obj == nullptr) {
        obj = json_object_new_object();
        if (obj == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to create json object for service [%s]", service);
            QARNC_ERR(VelmErrOutOfMemory);
            return nullptr;
        }
    }
    if (fileType != ServiceCfgFileBase) {
        if (json_object_is_type(obj, json_type_object)) {
            return obj;
        }
        QARNC_LOG(LOG_ERR, "Incorrect object format on service [%s] type [%d] config, remove file [%s]", service,
                  fileType, path);
        // With the file gone, the next read finds no regular file and starts from an empty object
        // instead of failing again.
        unlink(path);
        json_object_put(obj);
        QARNC_ERR(VelmErrBadFormat);
        return nullptr;
    }
    if (!json_object_is_type(obj, json_type_object)) {
        QARNC_LOG(LOG_ERR, "Incorrect object format on service [%s]", service);
        json_object_put(obj);
        QARNC_ERR(VelmErrBadFormat);
        return nullptr;
    }
    // Validation parses the path again on its own, checking the file rather than obj.
    if (VELMServiceCfgValidate(path) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to validate service file [%s]", path);
        json_object_put(obj);
        return nullptr;
    }
    return obj;
}
