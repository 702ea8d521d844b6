#include "ebox/ebox_internal.h"

#include <syslog.h>

int VELMEBoxIsCompatible(const char *unique)
{
    if (unique == nullptr) {
        syslog(LOG_ERR, "%s:%d %s(%d): Invalid arguments!", __FILE_NAME__, __LINE__, __FILE_NAME__, __LINE__);
        return -1;
    }
    SzList *list = QARNCSzListAlloc(32);
    if (list == nullptr) {
        syslog(LOG_ERR, "%s:%d %s(%d): Failed to allocate list, errno=0x%X", __FILE_NAME__, __LINE__, __FILE_NAME__,
               __LINE__, QARNCErrGet());
        return -1;
    }
    if (VELMFdtNodeList(&list) != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): Failed to get EBox Unit Compatible List", __FILE_NAME__, __LINE__,
               __FILE_NAME__, __LINE__);
        QARNCSzListFree(list);
        return -1;
    }
    int pos = QARNCSzListFind(list, unique);
    QARNCSzListFree(list);
    return pos >= 0 ? pos : -1;
}
