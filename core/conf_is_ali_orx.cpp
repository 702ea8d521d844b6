/*
 * Answers once per process whether ali_orx is exactly "yes", case-sensitively.
 */
#include "conf_switch_internal.h"

int QARNCConfIsAliOrx()
{
    static int cache = -1;
    static const char *const accepted[] = {"yes", nullptr};
    return qarnc_conf::cachedValueIsOneOf(cache, "ali_orx", 16, accepted);
}
