/*
 * Frees every row of a linked volume table, reading each successor before its row is freed.
 */
#include "volume.h"

#include <cstdlib>

void VELMVolumeTableFree(VolumeTableRow *rows)
{
    while (rows != nullptr) {
        VolumeTableRow *next = rows->next;
        free(rows);
        rows = next;
    }
}
