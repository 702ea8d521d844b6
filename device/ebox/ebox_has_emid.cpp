/*
 * Returns 1 when expansion units are supported and the host's "velm_pm_info" file has a non-empty
 * "EMID" value, else 0.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

#include <string>

int VELMEBoxHasEmid(const char *hostDir)
{
    if (hostDir == nullptr || VELMEBoxIsSupported() != 1) {
        return 0;
    }
    std::string info = std::string(hostDir) + "velm_pm_info";
    char buf[32];
    return VELMEBoxHostInfoValueGet("EMID", info.c_str(), buf, sizeof(buf));
}
