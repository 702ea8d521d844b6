/*
 * Root's /tmp markers answer first; otherwise support_dual_head decides, kept per process and left
 * as a marker.
 */
#include "conf_switch_internal.h"

int QARNCConfSupportDualHead()
{
    static int cache = -1;
    if (cache < 0) {
        cache = qarnc_conf::markedSwitch("/tmp/.dualhead", "/tmp/.not.dualhead",
                                         qarnc_conf::kDefaultsInfo, "support_dual_head");
    }
    return cache;
}
