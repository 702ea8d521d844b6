/*
 * Sets a 3xxx fan level through bits 0x400 and 0x20 of the output word.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxFanControl(EBoxUnitHandle *h, int level)
{
    int result = 0;
    if (!velm_ebox::gated(h, 0, 1, &result)) {
        return result;
    }
    if (level < 1 || level > 9) {
        QARNC_LOG(LOG_ERR, "Unsupport fan control");
        return 0;
    }
    // Level 1 sets both bits, 2-4 set only 0x400, 5 sets only 0x20, and 6-9 set neither; for
    // example, level 3 gives 0x400.
    unsigned int bits = level == 1 ? 0x420u : level <= 4 ? 0x400u : level == 5 ? 0x20u : 0u;
    return velm_ebox::modify3xxx(h, 0x420u, bits, false);
}
