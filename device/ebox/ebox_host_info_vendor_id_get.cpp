/*
 * Reads the vendorid value from a chip handle's information file into buf, refusing NULL arguments
 * and empty buffers.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoVendorIdGet(EBoxUnitHandle *h, char *buf, int size)
{
    if (h == nullptr || buf == nullptr || size < 1) {
        return 0;
    }
    return VELMEBoxHostInfoValueGet("vendorid", h->infoPath, buf, size);
}
