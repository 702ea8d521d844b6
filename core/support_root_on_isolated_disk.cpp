/*
 * Whether the key root_on_isolated_disk is yes; the static cache persists across calls.
 */
#include "conf_switch_internal.h"

int QARNCSupportRootOnIsolatedDisk()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "root_on_isolated_disk");
}
