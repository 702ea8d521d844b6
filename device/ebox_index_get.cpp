/*
 * Finds the port number a SATA device sits behind. Its block info supplies the PCIe root path and
 * ATA port, which VELMEBoxPortIndexGet matches in the model's slot list. Returns 0, or -1.
 */
#include "ebox_port.h"
#include "sata.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <syslog.h>

int VELMEBoxIndexGet(const char *device, int *port)
{
    if (device == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    SataBlockInfo *info = static_cast<SataBlockInfo *>(calloc(1, sizeof(SataBlockInfo)));
    if (info == nullptr) {
        return -1;
    }
    VELMSataBlockInfoGet(info, device);
    int rc = VELMEBoxPortIndexGet(info->pciePath, info->ataPortNo, port) < 0 ? -1 : 0;
    free(info);
    return rc;
}
