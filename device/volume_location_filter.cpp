/*
 * Keeps rows whose location bit is in the int mask at datum. A null datum means mask 0, which
 * drops every row; a null row abandons the reading.
 */
#include "volume.h"

int VELMVolumeLocationFilter(const VolumeTableRow *row, void *datum)
{
    if (row == nullptr) {
        return VolumeTableAbandon;
    }
    int mask = datum != nullptr ? *static_cast<const int *>(datum) : 0;
    return (row->location & mask) ? VolumeTableKeep : VolumeTableDrop;
}
