#include "slot_internal.h"

#include <syslog.h>

int VELMIsDevOnPcieSlot(const char *device, char *postfix)
{
    if (device == nullptr || postfix == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return 0;
    }
    return PcieSlotMatch(device, postfix, nullptr);
}
