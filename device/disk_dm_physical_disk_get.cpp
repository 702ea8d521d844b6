/*
 * Names the single physical disk behind a device. With multipath support it takes the first disk
 * that VELMDiskDmSlaveEnum lists, or an empty name when that list is empty. Without multipath it
 * takes the device's own name from VELMDevNameGet. Returns 0 or -1.
 */
#include "dev.h"
#include "disk_dm.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <cstdio>
#include <syslog.h>

int VELMDiskDmPhysicalDiskGet(const char *szDevice, char *szDiskName, int cbDiskName)
{
    const char *failed = nullptr;
    if (szDevice == nullptr) {
        failed = "(((void *)0) != szDevice)";
    } else if (szDiskName == nullptr) {
        failed = "(((void *)0) != szDiskName)";
    } else if (cbDiskName <= 0) {
        failed = "(0 < cbDiskName)";
    }
    if (failed != nullptr) {
        // The log records the text of the check that failed; the bracketed value is always 0.
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", failed, 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (QARNCSupportMultipath()) {
        SzList *list = nullptr;
        if (VELMDiskDmSlaveEnum(szDevice, &list) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to disk list from multipath device %s", szDevice);
            return -1;
        }
        const char *first = QARNCSzListGet(list, 0);
        snprintf(szDiskName, static_cast<size_t>(cbDiskName), "%s", first != nullptr ? first : "");
        // The list is freed only after the name has been copied out of it.
        QARNCSzListFree(list);
        return 0;
    }
    if (VELMDevNameGet(szDevice, szDiskName, cbDiskName) != 0) {
        QARNC_LOG(LOG_ERR, "Can't get the device name %s", szDevice);
        return -1;
    }
    return 0;
}
