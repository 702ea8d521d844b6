/*
 * Checks the velmbios setting against a null-terminated list of accepted names, through a static
 * cache that lives across calls.
 */
#include "conf_switch_internal.h"

int QARNCIsVirtualPlatform()
{
    static int cache = -1;
    static const char *const accepted[] = {"kvmx64", "nextkvmx64", "kvmcloud", nullptr};
    return qarnc_conf::cachedValueIsOneOf(cache, "velmbios", 16, accepted);
}
