#include "ebox/ebox_internal.h"

#include <syslog.h>

int VELMEBoxHostInfoDeviceUniqueGet(EBoxUnitHandle *h, char *buf, int size)
{
    if (h == nullptr || buf == nullptr || size < 32) {
        return 0;
    }
    if (!VELMEBoxHostInfoValueGet("Unique", h->infoPath, buf, size)) {
        syslog(LOG_ERR, "%s:%d Failed to get Unique of host %u", __FILE_NAME__, __LINE__, static_cast<unsigned>(h->number));
        return 0;
    }
    return 1;
}
