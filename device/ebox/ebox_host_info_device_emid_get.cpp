/*
 * Reads the chip's "EMID" info value into buf through the shared info-file reader.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBoxHostInfoDeviceEmidGet(EBoxUnitHandle *h, char *buf, int size)
{
    return velm_ebox::hostInfoValue(h, "EMID", buf, size, QARNC_HERE);
}
