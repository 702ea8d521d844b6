/*
 * Reads the chip's "Unique" model value into buf through the shared info-file reader.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBoxHostInfoDeviceUniqueGet(EBoxUnitHandle *h, char *buf, int size)
{
    return velm_ebox::hostInfoValue(h, "Unique", buf, size, QARNC_HERE);
}
