#include "velm.h"

#include <cstring>
#include <syslog.h>

int VELMDevNameGet(const char *szPath, char *szDevName, int cbDevName)
{
    if (szDevName == nullptr || szPath == nullptr || cbDevName <= 0) {
        syslog(LOG_ERR, "%s:%d Incorrect parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    // The whole path is measured, before "/dev/" is taken off.
    if (static_cast<size_t>(cbDevName) < strlen(szPath) + 1) {
        syslog(LOG_ERR, "%s:%d cbDevName should be longer than string length of szPath", __FILE_NAME__, __LINE__);
        return -1;
    }
    const char *name = szPath;
    if (strncmp(name, "/dev", 4) == 0 && name[4] == '/') {
        name += 5;
    }
    if (VELMDevPartition(name, szDevName, cbDevName) == -1) {
        syslog(LOG_ERR, "%s:%d Failed to remove the partion number of %s", __FILE_NAME__, __LINE__, szPath);
        return -1;
    }
    return 0;
}
