/*
 * Reduces a device path to its disk name. It checks the arguments and the buffer size, drops a
 * leading "/dev/", then lets VELMDevPartition cut the partition suffix.
 */
#include "dev.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMDevNameGet(const char *szPath, char *szDevName, int cbDevName)
{
    if (szDevName == nullptr || szPath == nullptr || cbDevName <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    // The whole path is measured, before "/dev/" is taken off.
    if (static_cast<size_t>(cbDevName) < strlen(szPath) + 1) {
        QARNC_LOG(LOG_ERR, "cbDevName should be longer than string length of szPath");
        return -1;
    }
    const char *name = szPath;
    // Only "/dev" followed by a slash is dropped, so a name such as "/devx" is passed on whole.
    if (strncmp(name, "/dev", 4) == 0 && name[4] == '/') {
        name += 5;
    }
    if (VELMDevPartition(name, szDevName, cbDevName) == -1) {
        QARNC_LOG(LOG_ERR, "Failed to remove the partion number of %s", szPath);
        return -1;
    }
    return 0;
}
