#include "disk_action.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <syslog.h>

// The count goes with the entries: a table that kept it would start its next
// parse with that many zeroed entries, and a zeroed entry matches every disk.
int VELMDiskParseEnumFree(DiskActionTable *table)
{
    if (table == nullptr) {
        QARNC_LOG(LOG_ERR, "argument fail");
        return -1;
    }
    free(table->entries);
    table->entries = nullptr;
    table->count = 0;
    return 0;
}
