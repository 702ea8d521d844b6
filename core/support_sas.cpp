/*
 * Whether the key supportsas is yes; the static cache persists across calls.
 */
#include "conf_switch_internal.h"

int QARNCSupportSas()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "supportsas");
}
