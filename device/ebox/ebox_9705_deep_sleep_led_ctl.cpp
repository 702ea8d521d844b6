#include "ebox/ebox_9705.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox9705DeepSleepLedCtl(EBoxUnitHandle *h, int on)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 0, true, &result)) {
        return result;
    }
    unsigned int clear = 0;
    unsigned int set = 0;
    clear = 0x80u;
    set = on != 0 ? 0x80u : 0u;
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 17, &field)) {
        return 0;
    }
    return velm_ebox::modify9705(h, 17, field, clear, set);
}
