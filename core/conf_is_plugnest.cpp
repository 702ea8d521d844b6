/*
 * Answers once per process whether plugnest reads "yes", ignoring case.
 */
#include "conf_switch_internal.h"

int QARNCConfIsPlugnest()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "plugnest");
}
