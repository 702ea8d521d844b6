/*
 * Maps an action name to its code by a case-insensitive search of a name table whose index is the
 * code, and also returns the canonical spelling. An unknown name sets DiskActionUnknown and
 * returns -1.
 */
#include "disk_action.h"
#include "qarnc_err.h"

#include <cstdio>
#include <strings.h>
#include <syslog.h>

namespace {

// Index i is the code of the name.
const char *const kActionNames[] = {
    "APM_255",    "APM_254",          "NCQ_OFF",     "NCQ_ON",     "WD_IDLE_CHECK",   "DSLEEP_WCACHE_OFF",
    "WD_IDLE_OFF", "WCACHE_OFF",      "HIBERNATION_OFF", "DSLEEP_OFF", "TIMEOUT_15",  "TIMEOUT_23",
    "SECERA_OFF", "EPC_OFF",          "SCT_OFF",     "WCACHE_OFF_DISABLE", "TRIM_OFF", "DZAT_OFF",
    "DSL_OFF",    "NCQ_ADJUST",       "DUMMY",       "START_STOP",
};
// The table must hold exactly one name for each code below DiskActionUnknown, in code order; an
// action added without its name does not compile.
static_assert(sizeof(kActionNames) / sizeof(kActionNames[0]) == DiskActionUnknown);

}  // namespace

int VELMDiskParseAction(const char *name, int *action, char *canon, int size)
{
    if (name == nullptr || action == nullptr || canon == nullptr || size <= 0) {
        return -1;
    }
    for (int code = 0; code < DiskActionUnknown; ++code) {
        if (strcasecmp(name, kActionNames[code]) == 0) {
            *action = code;
            // canon receives the table's uppercase spelling, cut to size - 1 bytes; for example,
            // "ncq_on" gives code 3 and "NCQ_ON".
            snprintf(canon, static_cast<size_t>(size), "%s", kActionNames[code]);
            return 0;
        }
    }
    *action = DiskActionUnknown;
    QARNC_LOG(LOG_DEBUG, "No such case in action. [%s]", name);
    return -1;
}
