/*
 * Decides whether a volume holds gluster bricks of this node. Only a storage node's internal
 * volumes are looked at, plus expansion-unit volumes on dual-head systems; on those, the base
 * directory is searched for entries matching "@brick".
 */
#include "volume.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_list.h"

#include <syslog.h>

int VELMVolumeIsUsedByGlusterfs(const char *path)
{
    if (path == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameter.");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int storageNode = VELMGlusterfsIsStorageNode();
    // A failed role check is passed on as the negative answer.
    if (storageNode < 0) {
        QARNC_LOG(LOG_ERR, "Failed to check storage node of glusterservice.");
        return storageNode;
    }
    if (storageNode == 0) {
        return 0;
    }
    VolumePathInfo info;
    if (VELMVolumePathParseEx(path, &info) != 0) {
        // A path that is not on a volume is a failure, not a "no".
        return -1;
    }
    // Bricks live on internal volumes, and on expansion-unit volumes only
    // where two heads share the units.
    bool looked = info.type == VolumePathInternal || (info.type == VolumePathEUnit && QARNCConfSupportDualHead());
    if (!looked) {
        return 0;
    }
    SzList *names = QARNCSzListAlloc(0);
    if (names == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to alloc list.");
        return -1;
    }
    int found = QARNCFileEnumDir(info.basePath, "@brick", &names, 0);
    QARNCSzListFree(names);
    // The names list only receives the matches and is freed at once. A count of 1 or more means
    // bricks, 0 means none, and a negative failure is passed on.
    return found >= 1 ? 1 : found;
}
