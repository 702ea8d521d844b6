/*
 * Maps the override's "smart_test" text to a status number; the match is exact and case-sensitive.
 */
#include "disk_status_debug.h"
#include "qarnc_err.h"

#include <cstring>

int VELMDiskStatusDebugSmartTestGet(const char *disk, int *status)
{
    if (disk == nullptr || status == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    char text[128];
    int rc = VELMDiskStatusDebugGet(disk, "smart_test", text, sizeof(text));
    if (rc != 1) {
        return rc;
    }
    static const struct {
        const char *text;
        int status;
    } table[] = {
        {"completed", 1}, {"aborted", 2}, {"interrupted", 3}, {"damage", 4}, {"none", 6},
    };
    for (const auto &row : table) {
        if (strcmp(text, row.text) == 0) {
            *status = row.status;
            return 1;
        }
    }
    *status = 0;
    return 0;
}
