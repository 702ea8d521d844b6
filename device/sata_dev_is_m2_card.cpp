#include "velm.h"

#include <cstring>
#include <syslog.h>

int VELMSataDevIsM2Card(const char *device)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter\n", __FILE_NAME__, __LINE__);
        return 0;
    }
    return strstr(device, "sata") != nullptr && VELMIsPcieSlot(device) == 1 ? 1 : 0;
}
