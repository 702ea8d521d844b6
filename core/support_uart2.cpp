#include "conf_switch_internal.h"

int QARNCSupportUart2()
{
    static int cache = -1;
    if (cache < 0) {
        static const char *const accepted[] = {"yes", nullptr};
        cache = qarnc_conf::defaultsValueIsOneOf("supportuart2", 512, accepted);
    }
    return cache;
}
