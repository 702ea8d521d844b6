/*
 * Builds the ordered list of disks a system can be installed on: it picks the port type from model
 * features, enumerates those disks, then appends them to the caller's list by physical location
 * through a repeated minimum search.
 */
#include "disk/disk_info.h"
#include "external.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <syslog.h>

namespace {

// Whether a's location comes before b's: 1 yes, 0 no, -1 when they cannot
// be told apart (a location unreadable, or both the same).
int LocationBefore(const char *a, const char *b)
{
    DiskLocation la;
    DiskLocation lb;
    if (VELMDiskPathLocationGet(a, &la) != 0 || VELMDiskPathLocationGet(b, &lb) != 0) {
        return -1;
    }
    if (la.containerIndex != lb.containerIndex) {
        return la.containerIndex < lb.containerIndex ? 1 : 0;
    }
    if (la.index != lb.index) {
        return la.index < lb.index ? 1 : 0;
    }
    return -1;
}

}  // namespace

int VELMExternalDiskSysInstallableEnum(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_ERR, "device name list can not be NULL");
        return -1;
    }
    SzList *found = QARNCSzListAlloc(512);
    if (found == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to allocate list.");
        return -1;
    }
    int type = DiskPortInternal;
    // Root-on-isolated-disk models take precedence over dual-head ones; other models install on
    // internal disks.
    if (QARNCSupportRootOnIsolatedDisk()) {
        type = DiskPortSystem;
    } else if (QARNCConfSupportDualHead()) {
        type = DiskPortEBox;
    }
    if (VELMExternalDiskPortEnum(type, &found) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to enumerate the disks those can be used to install system.");
        QARNCSzListFree(found);
        return -1;
    }
    // Each pass appends the first remaining disk by (unit number, index).
    for (;;) {
        const char *choice = nullptr;
        for (int i = 0; i < found->nItem; ++i) {
            const char *name = QARNCSzListGet(found, i);
            // A name already in *list, from an earlier pass or from the caller, is never chosen,
            // which both advances the loop and avoids duplicates.
            if (name == nullptr || QARNCSzListFind(*list, name) >= 0) {
                continue;
            }
            if (choice == nullptr) {
                choice = name;
                continue;
            }
            // Example: disks at (unit 0, index 2), (0, 1) and (1, 0) are chosen as (0, 1), then
            // (0, 2), then (1, 0).
            int before = LocationBefore(name, choice);
            // An incomparable pair keeps the current choice, so the result still holds every disk
            // though its order may not follow location.
            if (before < 0) {
                QARNC_LOG(LOG_ERR, "Failed to compare system disks.");
            } else if (before == 1) {
                choice = name;
            }
        }
        if (choice == nullptr) {
            break;
        }
        if (QARNCSzListPush(list, choice) < 0) {
            QARNC_LOG(LOG_ERR, "Failed to push system disks.");
            QARNC_LOG(LOG_ERR, "Fail to sort system disks");
            QARNCSzListFree(found);
            return -1;
        }
    }
    QARNCSzListFree(found);
    return 0;
}
