/*
 * Turns the base-file paths from VELMServiceCfgEnum into service names and appends them to the
 * caller's list.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

#include <cstdio>
#include <cstring>

int VELMServiceEnum(SzList **list)
{
    // The caller's list must already be allocated; names are pushed onto it.
    if (list == nullptr || *list == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    SzList *paths = QARNCSzListAlloc(1024);
    if (paths == nullptr) {
        return -1;
    }
    int result = VELMServiceCfgEnum(&paths);
    for (int i = 0; result == 0 && i < paths->nItem; ++i) {
        const char *path = QARNCSzListGet(paths, i);
        const char *slash = strrchr(path, '/');
        char name[256];
        snprintf(name, sizeof(name), "%s", slash != nullptr ? slash + 1 : path);
        size_t len = strlen(name);
        // Drops the last four characters without checking them: "/a/nfs.cfg" gives "nfs", and a
        // name shorter than four becomes empty.
        name[len >= 4 ? len - 4 : 0] = '\0';   // without ".cfg"
        if (QARNCSzListPush(list, name) < 0) {
            result = -1;
        }
    }
    QARNCSzListFree(paths);
    return result;
}
