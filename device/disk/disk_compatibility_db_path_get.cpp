/*
 * Builds the path of the compatibility database for a disk's container.
 * VELMDiskCompatibilityDBPathGet gathers the facts: the host model from the system info file, the
 * adapter card holding the disk, or else the expansion unit name, which is read with raised ids.
 * DiskCompatibilityDBPathFor turns these into a container name, lower-cases it, checks its
 * characters and forms "<name>_v7.db" under the database folder.
 */
#include "critical_section.h"
#include "disk_compatibility.h"
#include "disk_model.h"
#include "m2.h"
#include "disk/disk_compat_internal.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_key_value.h"
#include "qarnc_string.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

constexpr char kSystemInfo[] = "/etc.defaults/velminfo.conf";
constexpr char kModelKey[] = "upnpmodelname";

// The name becomes part of a path under the database folder: only these
// characters may lead to a file there.
bool containerNameIsSafe(const char *name)
{
    // An empty name is refused, for example one left by a unit name "-3" once its number is cut.
    if (name[0] == '\0') {
        return false;
    }
    for (const char *p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Upper case fails this check, so it must run after lower-casing.
        if (!(islower(c) || isdigit(c) || c == '_' || c == '+' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// A unit name ending in "-" and digits (the unit's number) names the model's
// database without them.
void unitNumberCut(char *name)
{
    char *dash = strrchr(name, '-');
    if (dash == nullptr) {
        return;
    }
    // For example, "unit-2" becomes "unit", while "unit-a1" is kept whole because "a1" holds a
    // letter.
    for (const char *p = dash + 1; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return;
        }
    }
    *dash = '\0';
}

}  // namespace

int DiskCompatibilityDBPathFor(const char *model, const char *cardName, const char *unitName, int ownDriveAbility,
                               char *path, int size)
{
    if (model == nullptr || unitName == nullptr || path == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "Invalid input");
        return -1;
    }
    char name[1024] = "";
    if (cardName != nullptr) {
        // An adapter card wins over any unit: model "m1" with card "c2" gives "m1_c2".
        snprintf(name, sizeof(name), "%s_%s", model, cardName);
    } else if (unitName[0] == '\0' || ownDriveAbility == 1) {
        snprintf(name, sizeof(name), "%s_host", model);
    } else {
        snprintf(name, sizeof(name), "%s", unitName);
        unitNumberCut(name);
    }
    if (QARNCStrCaseLower(name, 0, nullptr, 0) == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to lower case container name %s", name);
        return -1;
    }
    if (!containerNameIsSafe(name)) {
        QARNC_LOG(LOG_ERR, "Invalid container name %s", name);
        return -1;
    }
    snprintf(path, static_cast<size_t>(size), VELM_DISK_COMPAT_DIR "%s_v7.db", name);
    return 0;
}

int VELMDiskCompatibilityDBPathGet(const char *disk, char *path, int size)
{
    if (disk == nullptr || path == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "Invalid input");
        return -1;
    }
    int card = VELMM2AdapterCardModelGet(disk);
    char model[32] = "";
    // Any result not above 0 is treated as failure.
    if (QARNCFileGetKeyValue(kSystemInfo, kModelKey, model, sizeof(model), 0) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to get value of %s in %s", kModelKey, kSystemInfo);
        return -1;
    }
    if (QARNCStrCaseLower(model, 0, nullptr, 0) == nullptr || QARNCStrTrimSpace(model, nullptr) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to lower case/trim model name %s", model);
        return -1;
    }
    // Card ids 4 and 5 get no card name, so those disks fall through to the unit lookup.
    const char *cardName = (card != 4 && card != 5) ? VELMM2AdapterCardNameGet(card) : nullptr;
    char unit[1024] = "";
    int ownDriveAbility = 0;
    if (cardName == nullptr) {
        CriticalSection section;
        // The unit lookup runs with the effective ids raised to 0. The ids are restored before rc
        // is checked, so the early return below leaves them as they were.
        ENTERCriticalSection(&section);
        int rc = VELMDiskLocateHostModelGet(disk, unit, sizeof(unit), 0);
        LEAVECriticalSection(&section);
        if (rc < 0) {
            QARNC_LOG(LOG_ERR, "Failed to get container name %s", disk);
            return -1;
        }
        // The own-drive-ability setting is asked only when a unit was found.
        ownDriveAbility = unit[0] != '\0' && QARNCSupportOwnDriveAbility() == 1;
    }
    return DiskCompatibilityDBPathFor(model, cardName, unit, ownDriveAbility, path, size);
}
