/*
 * Whether the key supportnvme is yes; the static cache persists across calls.
 */
#include "conf_switch_internal.h"

int QARNCSupportNvme()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "supportnvme");
}
