/*
 * Maps the unit's unique name to its display name from the 3xxx table, and returns "Unknown" for a
 * null handle, a failed read or a model not in the table.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"

const char *VELMEBox3xxxUniqueGet(EBoxUnitHandle *h)
{
    if (h == nullptr) {
        return "Unknown";
    }
    char unique[32];
    if (!VELMEBoxHostInfoDeviceUniqueGet(h, unique, sizeof(unique))) {
        return "Unknown";
    }
    const EBox3xxxModelRow *row = EBox3xxxModelFind(unique);
    return row != nullptr ? row->display : "Unknown";
}
