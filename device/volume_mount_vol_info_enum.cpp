#include "velm.h"

#include <syslog.h>

VolumeInfo *VELMVolumeMountVolInfoEnum(int firstOnly, int flags)
{
    int mask = VolumeLocationInternal | VolumeLocationEUnit;
    VolumeTableFilter filter{VELMVolumeLocationFilter, &mask};
    VolumeTableRow *rows = nullptr;
    if (VELMVolumeTableEnum(&rows, &filter) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to enum volume table", __FILE_NAME__, __LINE__);
        QARNC_ERR(VelmErrBadVolumeTable);
        return nullptr;
    }
    VolumeInfo *list = nullptr;
    if (VELMVolumeInternalLibInfoListGet(&list, rows, firstOnly, flags) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get vol info list by vol tab list", __FILE_NAME__, __LINE__);
        QARNC_ERR(VelmErrVolumeInfo);
        VELMVolumeTableFree(rows);
        return nullptr;
    }
    VELMVolumeTableFree(rows);
    list = VELMVolumeInfoListSort(list);
    // A bad table line read on the way is no failure of the listing.
    QARNC_ERR(VelmErrNone);
    return list;
}
