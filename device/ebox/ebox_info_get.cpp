/*
 * Finds the port index of the unit behind a host from the pciepath and port_no values of its
 * velm_pm_info file; returns 0 on success and -1 otherwise.
 */
#include "ebox/ebox_host_info.h"
#include "ebox_port.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"
#include "qarnc_key_value.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

int VELMEBoxInfoGet(const char *path, int *index)
{
    if (path == nullptr || index == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameter\n");
        return -1;
    }
    // path may name the file itself or a directory ending in a slash, to which the file name is
    // appended.
    std::string info = strstr(path, "velm_pm_info") != nullptr ? std::string(path) : std::string(path) + "velm_pm_info";
    char pciePath[4096];
    if (QARNCFileGetKeyValue(info.c_str(), "pciepath", pciePath, sizeof(pciePath), 0) <= 1) {
        return -1;
    }
    char portNo[32];
    int rc = QARNCFileGetKeyValue(info.c_str(), "port_no", portNo, sizeof(portNo), 0);
    if (rc < 0) {
        return -1;
    }
    // A missing port_no (reader result 0 or 1) means port 0; only a negative result fails.
    int port = rc > 1 ? atoi(portNo) : 0;
    if (VELMEBoxPortIndexGet(pciePath, port, index) != 0) {
        return -1;
    }
    return 0;
}
