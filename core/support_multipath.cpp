/*
 * Whether the key support_multipath is yes; the static cache persists across calls.
 */
#include "conf_switch_internal.h"

int QARNCSupportMultipath()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "support_multipath");
}
