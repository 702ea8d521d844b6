/*
 * Copies the override's "adv_code" text into the caller's buffer, cut to size - 1 characters; the
 * read itself keeps at most 127.
 */
#include "disk_status_debug.h"
#include "qarnc_err.h"

#include <cstdio>

int VELMDiskStatusDebugAdvCodeGet(const char *disk, char *buf, int size)
{
    if (disk == nullptr || buf == nullptr || size <= 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    char text[128];
    int rc = VELMDiskStatusDebugGet(disk, "adv_code", text, sizeof(text));
    if (rc != 1) {
        return rc;
    }
    snprintf(buf, static_cast<size_t>(size), "%s", text);
    return 1;
}
