#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBoxHostInfoDeviceUniqueGet(EBoxUnitHandle *h, char *buf, int size)
{
    if (h == nullptr || buf == nullptr || size < 32) {
        return 0;
    }
    if (!VELMEBoxHostInfoValueGet("Unique", h->infoPath, buf, size)) {
        QARNC_LOG(LOG_ERR, "Failed to get Unique of host %u", static_cast<unsigned>(h->number));
        return 0;
    }
    return 1;
}
