#include "conf_switch_internal.h"

int QARNCConfIsAliOrx()
{
    static int cache = -1;
    if (cache < 0) {
        static const char *const accepted[] = {"yes", nullptr};
        cache = qarnc_conf::defaultsValueIsOneOf("ali_orx", 16, accepted);
    }
    return cache;
}
