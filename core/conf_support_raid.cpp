/*
 * Answers once per process whether supportraid reads "yes", ignoring case.
 */
#include "conf_switch_internal.h"

int QARNCConfSupportRaid()
{
    static int cache = -1;
    return qarnc_conf::cachedKeyIsYes(cache, "supportraid");
}
