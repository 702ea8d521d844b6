#include "ebox/ebox_internal.h"

#include <syslog.h>

int VELMEBoxUnitDiskCountGet(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        return -1;
    }
    char unique[4096];
    if (!VELMEBoxHostInfoDeviceUniqueGet(u, unique, sizeof(unique))) {
        unique[0] = '\0';
    }
    int count = 0;
    if (VELMEBoxUnitMaxDiskCountGet(unique, &count) != 0) {
        syslog(LOG_ERR, "%s:%d Cannot get Eunit max disk count. \n", __FILE_NAME__, __LINE__);
        return -1;
    }
    return count;
}
