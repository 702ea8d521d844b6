#include "servicecfg.h"
#include "servicecfg_internal.h"

#include <cstdio>
#include <cstring>

const char *ServiceCfgDirs[3] = {
    VELM_SERVICE_CFG_DIR,
    "/usr/velm/etc/velmservice.override",
    "/run/velmservice/service",
};

int VELMServiceCfgConfigPathGet(int fileType, const char *service, char *buf, int size)
{
    if (service == nullptr) {
        SERVICECFG_BAD_ARGUMENT("((void *)0) != szServ");
        return -1;
    }
    if (buf == nullptr) {
        SERVICECFG_BAD_ARGUMENT("((void *)0) != szPath");
        return -1;
    }
    if (size <= 0) {
        SERVICECFG_BAD_ARGUMENT("0 < cbPath");
        return -1;
    }
    // A name is one file of the service directory, never a way out of it.
    if (strchr(service, '/') != nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (fileType < ServiceCfgFileBase || fileType > ServiceCfgFileRuntime) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int n = snprintf(buf, static_cast<size_t>(size), "%s/%s.cfg", ServiceCfgDirs[fileType], service);
    if (n < 0 || n >= size) {
        // A cut path would name some other file.
        buf[0] = '\0';
        QARNC_ERR(VelmErrBufferTooSmall);
        return -1;
    }
    return 0;
}
