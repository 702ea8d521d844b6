#include "conf_switch_internal.h"

int QARNCIsVirtualPlatform()
{
    static int cache = -1;
    if (cache < 0) {
        static const char *const accepted[] = {"kvmx64", "nextkvmx64", "kvmcloud", nullptr};
        cache = qarnc_conf::defaultsValueIsOneOf("velmbios", 16, accepted);
    }
    return cache;
}
