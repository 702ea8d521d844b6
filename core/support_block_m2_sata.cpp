/*
 * Whether the key blockm2sata is yes; the static cache persists across calls.
 */
#include "conf_switch_internal.h"

int QARNCSupportBlockM2Sata()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "blockm2sata");
}
