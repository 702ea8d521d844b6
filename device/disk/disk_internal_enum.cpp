/*
 * Enumerates the disks on one port type and appends them to a DiskList. Each device name gets its
 * own DiskInfo, and a temperature is read unless the disk should be left undisturbed. The count of
 * appended records is returned. A disk that fails is logged and skipped, and only a failure to
 * list the port's names, or a missing set of internal disks, fails the whole call.
 */
#include "disk_info.h"
#include "disk_temperature.h"
#include "ebox/ebox_host_info.h"
#include "external/external.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

namespace {

bool Listed(const DiskPathNode *node, const char *path)
{
    for (; node != nullptr; node = node->next) {
        if (strcmp(node->path, path) == 0) {
            return true;
        }
    }
    return false;
}

// Sleeping disks are not woken to read a temperature.
int Temperature(const DiskInfo *info, int portType, const DiskHibernationCheck *check)
{
    if (QARNCIsVirtualPlatform()) {
        return 0;
    }
    // USB and removable disks are never queried and always report 0.
    if (portType == DiskPortUsb || portType == DiskPortRemovable) {
        return 0;
    }
    if (check != nullptr) {
        // In mode 1 no disk is queried at all.
        if (check->mode == 1) {
            return 0;
        }
        // An expansion-unit disk named in the check's list, matched by exact path, is skipped.
        if (portType == DiskPortEBox && Listed(check->eboxDisks, info->path)) {
            return 0;
        }
    }
    return VELMDiskTemperatureGet(info->path);
}

}  // namespace

int VELMDiskInternalEnum(DiskList **list, int portType, const DiskHibernationCheck *check)
{
    if (list == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    int dualHead = QARNCConfSupportDualHead();
    int sas = QARNCSupportSas();
    // Expansion-unit ports are enumerated only when expansion units or SAS are supported;
    // otherwise the result is zero disks, not an error.
    if (portType == DiskPortEBox && !VELMEBoxIsSupported() && !sas) {
        return 0;
    }
    SzList *names = QARNCSzListAlloc(1024);
    if (names == nullptr || VELMExternalDiskPortEnum(portType, &names) < 0) {
        QARNC_LOG(LOG_ERR, "unable to enum internal sata devices, errno=0x%X", QARNCErrGet());
        QARNCSzListFree(names);
        return -1;
    }
    // A system without internal disks is broken, unless its disks are
    // expected elsewhere.
    if (portType == DiskPortInternal && names->nItem == 0) {
        QARNCSzListFree(names);
        if (QARNCSupportRootOnIsolatedDisk()) {
            return 0;
        }
        return (QARNCConfIsPlugnest() || dualHead) ? 0 : -1;
    }
    int count = 0;
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = QARNCSzListGet(names, i);
        if (name == nullptr || name[0] == '\0') {
            continue;
        }
        DiskInfo *info = nullptr;
        // A negative code is logged as a failure; zero means the device gives no record, so the
        // allocation is released without appending.
        int rc = VELMDiskInfoAlloc(name, &info);
        if (rc < 0) {
            QARNC_LOG(LOG_ERR, "Failed to get disk information %s", name);
            continue;
        }
        if (rc == 0) {
            VELMDiskInfoFree(info);
            continue;
        }
        info->temperature = Temperature(info, portType, check);
        // A failed append leaves the record unowned, so it is freed here.
        if (VELMDiskListPush(list, info) < 0) {
            VELMDiskInfoFree(info);
            continue;
        }
        // count covers only this call's appends; the list may already hold records from earlier
        // port types.
        ++count;
    }
    QARNCSzListFree(names);
    return count;
}
