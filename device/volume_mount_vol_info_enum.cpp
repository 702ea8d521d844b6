/*
 * Lists internal and expansion-unit volumes sorted by number. The table is read through the
 * location filter, records are built with the caller's flags, the rows are freed and the records
 * sorted. On failure it returns null with an error code set; null is also returned when nothing is
 * listed.
 */
#include "volume.h"
#include "qarnc_err.h"

#include <syslog.h>

VolumeInfo *VELMVolumeMountVolInfoEnum(int firstOnly, int flags)
{
    int mask = VolumeLocationInternal | VolumeLocationEUnit;
    VolumeTableFilter filter{VELMVolumeLocationFilter, &mask};
    VolumeTableRow *rows = nullptr;
    if (VELMVolumeTableEnum(&rows, &filter) < 0) {
        QARNC_LOG(LOG_ERR, "Fail to enum volume table");
        QARNC_ERR(VelmErrBadVolumeTable);
        return nullptr;
    }
    VolumeInfo *list = nullptr;
    if (VELMVolumeInternalLibInfoListGet(&list, rows, firstOnly, flags) < 0) {
        QARNC_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        QARNC_ERR(VelmErrVolumeInfo);
        VELMVolumeTableFree(rows);
        return nullptr;
    }
    VELMVolumeTableFree(rows);
    // The table reader and the record builder each reverse the order, so the records arrive in
    // file order and must be sorted here.
    list = VELMVolumeInfoListSort(list);
    // A bad table line read on the way is no failure of the listing.
    QARNC_ERR(VelmErrNone);
    return list;
}
