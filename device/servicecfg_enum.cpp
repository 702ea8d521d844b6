#include "servicecfg.h"
#include "servicecfg_internal.h"
#include "qarnc_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// A base file found bad goes to the error directory, where it is no longer
// taken for a service.
void moveAside(const char *name, const char *path)
{
    if (mkdir(VELM_SERVICE_CFG_ERROR_DIR, 0755) != 0 && errno != EEXIST) {
        QARNC_LOG(LOG_ERR, "Failed to mkdir [%s] errno=%d/%m", VELM_SERVICE_CFG_ERROR_DIR, errno);
    }
    char target[512];
    snprintf(target, sizeof(target), "%s/%s", VELM_SERVICE_CFG_ERROR_DIR, name);
    if (rename(path, target) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to move file [%s] to [%s] errno=%d/%m", path, target, errno);
    }
}

}  // namespace

int VELMServiceCfgEnum(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    SzList *names = QARNCSzListAlloc(1024);
    if (names == nullptr) {
        return -1;
    }
    int result = -1;
    if (QARNCFileEnumDir(VELM_SERVICE_CFG_DIR, nullptr, &names, EnumFiles) >= 0) {
        result = 0;
        for (int i = 0; i < names->nItem; ++i) {
            const char *name = QARNCSzListGet(names, i);
            size_t len = strlen(name);
            if (len < 4 || strcmp(name + len - 4, ".cfg") != 0) {
                continue;
            }
            char path[256];
            int n = snprintf(path, sizeof(path), "%s/%s", VELM_SERVICE_CFG_DIR, name);
            if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
                continue;   // a cut path would be some other file
            }
            if (VELMServiceCfgValidate(path) == 0) {
                if (QARNCSzListPush(list, path) < 0) {
                    result = -1;
                    break;
                }
            } else if (QARNCErrGet() == VelmErrBadFormat) {
                // Only a file that was read and found bad; one that could not
                // be read this time stays where it is.
                moveAside(name, path);
            }
        }
    }
    QARNCSzListFree(names);
    return result;
}
