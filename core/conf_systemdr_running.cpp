#include "conf_switch_internal.h"

// No in-process cache: the markers are looked at on every call.
int QARNCConfSystemdrRunning()
{
    return qarnc_conf::markedSwitch("/tmp/.systemdr.running", "/tmp/.systemdr.not.running",
                                    qarnc_conf::kSystemInfo, "runsystemdr");
}
