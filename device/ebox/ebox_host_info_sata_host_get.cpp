/*
 * Reads a chip handle's sata_host value from its information file; buffers under 32 bytes are
 * refused.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoSataHostGet(EBoxUnitHandle *h, char *buf, int size)
{
    if (h == nullptr || buf == nullptr || size < 32) {
        return 0;
    }
    return VELMEBoxHostInfoValueGet("sata_host", h->infoPath, buf, size);
}
