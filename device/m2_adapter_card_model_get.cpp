/*
 * Finds the adapter card model that holds a device such as /dev/nvme0n1p1 or eth0. The name
 * without its partition is resolved to its real sysfs path. That path is cut back by a per-row
 * number of components, and the directory left is tested against each M2CardIdTable row in order.
 * The first matching row's model id is returned. No match gives M2CardOnBoard, and a name of no
 * known kind gives M2CardUnsupported.
 */
#include "m2.h"
#include "slot_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// "nvc" and "sata" are tested before "nvme"; a name with none of them uses the Ethernet depth.
int DepthFor(const char *name, const M2CardIdRow &row)
{
    if (strstr(name, "nvc") != nullptr || strstr(name, "sata") != nullptr) {
        return row.depthSata;
    }
    if (strstr(name, "nvme") != nullptr) {
        return row.depthNvme;
    }
    return row.depthEth;
}

// Cuts the path at its last "/" depth times; false when it runs out first.
bool CutComponents(char *path, int depth)
{
    // Example: "/a/b/c/d" with depth 2 becomes "/a/b".
    for (int i = 0; i < depth; ++i) {
        char *slash = strrchr(path, '/');
        if (slash == nullptr) {
            return false;
        }
        *slash = '\0';
    }
    return true;
}

}  // namespace

// The card is known by the PCIe switch a fixed number of path components
// above the device in its resolved sysfs path.
int VELMM2AdapterCardModelGet(const char *name)
{
    if (name == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameters");
        return M2CardUnsupported;
    }
    if (strstr(name, "nvc") == nullptr && strstr(name, "sata") == nullptr && strstr(name, "nvme") == nullptr &&
        strstr(name, "eth") == nullptr) {
        return M2CardUnsupported;
    }
    const char *rest = name;
    if (strncmp(rest, "/dev", 4) == 0 && rest[4] == '/') {
        rest += 5;
    }
    char dev[4096];
    // The kernel name ends before the first "p", so "nvme0n1p2" gives "nvme0n1"; a name starting
    // with "p" has no name part.
    const char *p = strchr(rest, 'p');
    if (p == rest) {
        QARNC_LOG(LOG_ERR, "Failed to parse device name from %s", rest);
        return M2CardOnBoard;
    }
    size_t len = p != nullptr ? static_cast<size_t>(p - rest) : strlen(rest);
    if (len >= sizeof(dev)) {
        len = sizeof(dev) - 1;
    }
    memcpy(dev, rest, len);
    dev[len] = '\0';
    bool isEth = strstr(name, "eth") != nullptr;
    for (const M2CardIdRow &row : M2CardIdTable) {
        char sysfs[4200];
        snprintf(sysfs, sizeof(sysfs), isEth ? "%s/class/net/%s/device" : "%s/block/%s", M2CardSysfsRoot, dev);
        char real[PATH_MAX];
        // The path is resolved again for each row, and a failure skips only that row.
        if (realpath(sysfs, real) == nullptr) {
            QARNC_LOG(LOG_ERR, "Fail to get real path of %s", sysfs);
            continue;
        }
        int depth = DepthFor(name, row);
        if (depth < 0 || !CutComponents(real, depth)) {
            continue;
        }
        if (VELMM2AdapterCardMatch(real, &row) == 1) {
            return row.modelId;
        }
    }
    return M2CardOnBoard;
}
