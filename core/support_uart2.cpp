/*
 * Whether supportuart2's value is in the NULL-terminated accepted list, whose only entry is yes.
 */
#include "conf_switch_internal.h"

int QARNCSupportUart2()
{
    static int cache = -1;
    static const char *const accepted[] = {"yes", nullptr};
    return qarnc_conf::cachedValueIsOneOf(cache, "supportuart2", 512, accepted);
}
