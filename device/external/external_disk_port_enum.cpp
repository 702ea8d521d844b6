#include "velm.h"

#include <cstdio>
#include <syslog.h>

namespace {

bool AddPattern(SzList **patterns, const char *format, const char *word)
{
    char pattern[128];
    snprintf(pattern, sizeof(pattern), format, word);
    return QARNCSzListPush(patterns, pattern) >= 0;
}

}  // namespace

int VELMExternalDiskPortEnum(int portType, SzList **list)
{
    if (portType == DiskPortUnknown || list == nullptr || *list == nullptr) {
        syslog(LOG_ERR, "%s:%d device name list can not be NULL", __FILE_NAME__, __LINE__);
        return -1;
    }
    SzList *patterns = QARNCSzListAlloc(512);
    if (patterns == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list.", __FILE_NAME__, __LINE__);
        return -1;
    }
    bool made = true;
    switch (portType) {
    case DiskPortInternal:
    case DiskPortCache:
        if (QARNCSupportNvme()) {
            made = AddPattern(&patterns, "/sys/block/%s*n*", "nvme");
        }
        made = made && AddPattern(&patterns, "/sys/block/%s*", "sata");
        break;
    case DiskPortEsata:
    case DiskPortEBox:
    case DiskPortSystem:
        made = AddPattern(&patterns, "/sys/block/%s*", "sata");
        break;
    case DiskPortUsb:
        made = AddPattern(&patterns, "/sys/block/%s*", "usb");
        break;
    case DiskPortBoot:
        made = AddPattern(&patterns, "/sys/block/%s", "velmboot");
        break;
    case DiskPortIscsi:
        made = AddPattern(&patterns, "/sys/block/%s*", "iscsi");
        break;
    default:
        syslog(LOG_ERR, "%s:%d disk port type doesn't exist", __FILE_NAME__, __LINE__);
        QARNCSzListFree(patterns);
        return -1;
    }
    if (!made) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list.", __FILE_NAME__, __LINE__);
        QARNCSzListFree(patterns);
        return -1;
    }
    const int types[1] = {portType};
    int rc = VELMDiskPathGlobAndPortCheck(patterns, types, 1, list);
    QARNCSzListFree(patterns);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d VELMDiskPathGlobAndPortCheck fail!", __FILE_NAME__, __LINE__);
        return -1;
    }
    QARNCSzListSort(*list, SzListSorted);
    return 0;
}
