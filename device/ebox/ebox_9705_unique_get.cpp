/*
 * Maps a chip's "Unique" info value to its model's display name in the second-family table; a null
 * handle, an unreadable value or an unknown model all give "Unknown".
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"
#include "qarnc_err.h"

const char *VELMEBox9705UniqueGet(EBoxUnitHandle *h)
{
    if (h == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return "Unknown";
    }
    char unique[32];
    if (!VELMEBoxHostInfoDeviceUniqueGet(h, unique, sizeof(unique))) {
        QARNC_ERR(VelmErrOperationFailed);
        return "Unknown";
    }
    const EBox9705ModelRow *row = EBox9705ModelFind(unique);
    return row != nullptr ? row->display : "Unknown";
}
