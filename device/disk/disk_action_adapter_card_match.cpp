/*
 * Tests the name of the adapter card holding a disk against an extended regular expression. An
 * empty pattern matches without any lookup, and an unsupported or unnamed card never matches.
 */
#include "disk_action.h"
#include "disk_model.h"
#include "m2.h"
#include "qarnc_err.h"

#include <regex.h>
#include <syslog.h>

int VELMDiskActionAdapterCardMatch(const char *disk, const char *pattern)
{
    if (disk == nullptr || pattern == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid arguments");
        return 0;
    }
    if (pattern[0] == '\0') {
        return 1;
    }
    int id = VELMM2AdapterCardModelGet(disk);
    if (id == M2CardUnsupported) {
        return 0;
    }
    const char *name = VELMM2AdapterCardNameGet(id);
    if (name == nullptr) {
        return 0;
    }
    return VELMDiskRegexMatch(name, pattern, REG_EXTENDED, REG_NOTEOL, 0) == 1 ? 1 : 0;
}
