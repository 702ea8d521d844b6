/*
 * Lists volumes for the given location bits. Internal and expansion-unit volumes come sorted from
 * VELMVolumeMountVolInfoEnum. USB and eSATA volumes are read through a location filter and
 * appended after them, unsorted and without the listing flags. A failure in the external part is
 * logged, and what was gathered so far is returned.
 */
#include "volume.h"
#include "qarnc_err.h"

#include <syslog.h>

VolumeInfo *VELMVolumeMountVolAllEnum(int firstOnly, int mask, int flags)
{
    // Mask 0 means internal only. Mask 4 gives USB volumes only; mask 3 gives the sorted internal
    // and expansion-unit list.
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
        QARNC_LOG(LOG_ERR, "Fail to enum volume table");
        QARNC_LOG(LOG_ERR, "Fail to enum external volume");
        return list;
    }
    if (VELMVolumeInternalLibInfoListGet(&list, rows, firstOnly, 0) < 0) {
        QARNC_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        QARNC_LOG(LOG_ERR, "Fail to enum external volume");
    }
    VELMVolumeTableFree(rows);
    return list;
}
