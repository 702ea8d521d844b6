#include "external.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <syslog.h>

namespace {

bool AddPattern(SzList **patterns, const char *pattern)
{
    return QARNCSzListPush(patterns, pattern) >= 0;
}

}  // namespace

int VELMExternalDiskPortEnum(int portType, SzList **list)
{
    if (portType == DiskPortUnknown || list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_ERR, "device name list can not be NULL");
        return -1;
    }
    SzList *patterns = QARNCSzListAlloc(512);
    if (patterns == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to allocate list.");
        return -1;
    }
    bool made = true;
    switch (portType) {
    case DiskPortInternal:
    case DiskPortCache:
        if (QARNCSupportNvme()) {
            made = AddPattern(&patterns, "/sys/block/nvme*n*");
        }
        made = made && AddPattern(&patterns, "/sys/block/sata*");
        break;
    case DiskPortEsata:
    case DiskPortEBox:
    case DiskPortSystem:
        made = AddPattern(&patterns, "/sys/block/sata*");
        break;
    case DiskPortUsb:
        made = AddPattern(&patterns, "/sys/block/usb*");
        break;
    case DiskPortBoot:
        made = AddPattern(&patterns, "/sys/block/velmboot");
        break;
    case DiskPortIscsi:
        made = AddPattern(&patterns, "/sys/block/iscsi*");
        break;
    default:
        QARNC_LOG(LOG_ERR, "disk port type doesn't exist");
        QARNCSzListFree(patterns);
        return -1;
    }
    if (!made) {
        QARNC_LOG(LOG_ERR, "Failed to allocate list.");
        QARNCSzListFree(patterns);
        return -1;
    }
    const int types[1] = {portType};
    int rc = VELMDiskPathGlobAndPortCheck(patterns, types, 1, list);
    QARNCSzListFree(patterns);
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "VELMDiskPathGlobAndPortCheck fail!");
        return -1;
    }
    QARNCSzListSort(*list, SzListSorted);
    return 0;
}
