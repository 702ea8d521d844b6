/*
 * Whether the key support_disk_status_debug is yes; the static cache persists across calls.
 */
#include "conf_switch_internal.h"

int QARNCSupportDiskStatusDebug()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "support_disk_status_debug");
}
