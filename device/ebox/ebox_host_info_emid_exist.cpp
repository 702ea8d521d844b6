/*
 * Returns 1 when the chip's info file holds a non-empty "EMID" value, else 0.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoEmidExist(EBoxUnitHandle *h)
{
    if (h == nullptr) {
        return 0;
    }
    char buf[512];
    return VELMEBoxHostInfoValueGet("EMID", h->infoPath, buf, sizeof(buf));
}
