#include "nvme.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

// An NVMe name is cut at its first "p" (nvme0n1 of nvme0n1p2); the name
// holds no "p" of its own.
int VELMNVMeDevNameGet(const char *szPath, char *szDevName, int cbDevName)
{
    if (szDevName == nullptr || szPath == nullptr || cbDevName <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    // The whole path is measured, before "/dev/" is taken off.
    size_t pathLen = strlen(szPath);
    if (static_cast<size_t>(cbDevName) < pathLen + 1) {
        QARNC_LOG(LOG_ERR, "cbDevName should be longer than string length of szPath");
        return -1;
    }
    const char *name = szPath;
    if (strncmp(name, "/dev", 4) == 0 && name[4] == '/') {
        name += 5;
    }
    const char *p = strchr(name, 'p');
    if (p == name) {
        QARNC_LOG(LOG_ERR, "Failed to parse device name from %s", name);
        return -1;
    }
    size_t len = p != nullptr ? static_cast<size_t>(p - name) : strlen(name);
    memcpy(szDevName, name, len);
    szDevName[len] = '\0';
    return 0;
}
