/*
 * Whether the key support_disk_compatibility is yes; the static cache persists across calls.
 */
#include "conf_switch_internal.h"

int QARNCSupportDiskCompatibility()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "support_disk_compatibility");
}
