#include "velm.h"

#include <syslog.h>

VolumeInfo *VELMVolumeMountVolAllEnum(int firstOnly, int mask, int flags)
{
    if (mask == 0) {
        mask = VolumeLocationInternal;
    }
    VolumeInfo *list = nullptr;
    if (mask & (VolumeLocationInternal | VolumeLocationEUnit)) {
        list = VELMVolumeMountVolInfoEnum(firstOnly, flags);
    }
    int external = mask & (VolumeLocationUsb | VolumeLocationEsata);
    if (external == 0) {
        return list;
    }
    VolumeTableFilter filter{VELMVolumeLocationFilter, &external};
    VolumeTableRow *rows = nullptr;
    if (VELMVolumeTableEnum(&rows, &filter) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to enum volume table", __FILE_NAME__, __LINE__);
        syslog(LOG_ERR, "%s:%d Fail to enum external volume", __FILE_NAME__, __LINE__);
        return list;
    }
    if (VELMVolumeInternalLibInfoListGet(&list, rows, firstOnly, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get vol info list by vol tab list", __FILE_NAME__, __LINE__);
        syslog(LOG_ERR, "%s:%d Fail to enum external volume", __FILE_NAME__, __LINE__);
    }
    VELMVolumeTableFree(rows);
    return list;
}
