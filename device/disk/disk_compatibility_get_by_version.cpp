/*
 * Answers whether a disk is supported for a given release. VELMDiskCompatibilityGetByVersion reads
 * the disk's model, firmware and database path. DiskCompatibilityDBLookUp then loads the JSON
 * file, takes its "disk_compatbility_info" object and hands it to lookUp. lookUp finds the model
 * entry, then the firmware or "default" entry, and lets VELMDiskCompatibilityIntervalGet pick the
 * status for the release. A failure along the way answers DiskCompatUnknown, and the JSON root is
 * released on every path once it has been loaded.
 */
#include "disk_compatibility.h"
#include "disk_model.h"
#include "smartctl/smartctl.h"
#include "disk/disk_compat_internal.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_string.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <regex.h>
#include <syslog.h>

namespace {

// The model's entry: the exact key, else the first key in the file's order
// that matches the model as an extended, case-insensitive pattern.  False
// when the model is not listed; a listed model's entry may be JSON null,
// which has no firmware entry.
bool modelEntryFind(json_object *info, const char *model, json_object **entry)
{
    // The exact key is tried first, so a literal model name beats any pattern key.
    if (json_object_object_get_ex(info, model, entry)) {
        return true;
    }
    json_object_object_foreach(info, key, value)
    {
        // Each key is used as the pattern, and the model is the text matched against it.
        if (VELMDiskRegexMatch(model, key, REG_EXTENDED | REG_ICASE, 0, 0) == 1) {
            *entry = value;
            return true;
        }
    }
    return false;
}

int lookUp(json_object *info, const char *model, const char *firmware, const char *version)
{
    json_object *modelEntry = nullptr;
    // A model missing from the database is reported as unverified, not unknown.
    if (!modelEntryFind(info, model, &modelEntry)) {
        return DiskCompatUnverified;
    }
    json_object *entry = nullptr;
    // The firmware's own entry wins over "default".
    bool found = json_object_object_get_ex(modelEntry, firmware, &entry) ||
                 json_object_object_get_ex(modelEntry, "default", &entry);
    if (!found) {
        QARNC_LOG(LOG_ERR, "There's no default firmware for disk model info %s",
                  json_object_to_json_string(modelEntry));
    }
    // A key whose value is JSON null is found but yields a NULL entry, which also answers Unknown.
    if (!found || entry == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get default time line for disk model %s firmware %s", model, firmware);
        QARNC_LOG(LOG_ERR, "Failed to get compatibility info");
        return DiskCompatUnknown;
    }
    int status = DiskCompatUnknown;
    if (VELMDiskCompatibilityIntervalGet(entry, version, &status) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get compatibility timeline from database");
        return DiskCompatUnknown;
    }
    return status;
}

}  // namespace

int DiskCompatibilityDBLookUp(const char *path, const char *model, const char *firmware, int build, int nano)
{
    if (QARNCFileIsRegular(path) != 1) {
        QARNC_LOG(LOG_ERR, "Compatibility database %s is not exist", path);
        return DiskCompatUnknown;
    }
    json_object *root = json_object_from_file(path);
    // A NULL root from an unreadable file fails this type test, and json_object_put on NULL does
    // nothing.
    if (!json_object_is_type(root, json_type_object)) {
        QARNC_LOG(LOG_ERR, "Failed to load Compatibility database %s", path);
        json_object_put(root);
        return DiskCompatUnknown;
    }
    json_object *info = nullptr;
    // Any other shape of the top-level object counts as unparsable.
    if (!json_object_object_get_ex(root, "disk_compatbility_info", &info) ||
        !json_object_is_type(info, json_type_object)) {
        QARNC_LOG(LOG_ERR, "Failed to parse compatibility database %s", path);
        json_object_put(root);
        return DiskCompatUnknown;
    }
    char version[32];
    // Build 100 with nano 2 becomes "100.2", the release form that IntervalGet parses.
    snprintf(version, sizeof(version), "%d.%d", build, nano);
    int status = lookUp(info, model, firmware, version);
    json_object_put(root);
    return status;
}

int VELMDiskCompatibilityGetByVersion(const char *disk, int build, int nano, int force)
{
    if (disk == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid argument");
        return DiskCompatUnknown;
    }
    // This is read before the setting check, but it only changes a NotSupport answer at the end.
    int own = VELMDiskIsVelmorix(disk);
    // force skips only this setting check; the disk is still looked up in full.
    if (force == 0 && QARNCSupportDiskCompatibility() != 1) {
        return DiskCompatCheckOff;
    }
    char model[64] = "";
    if (VELMDiskLnxDiskGetModel(disk, model, sizeof(model)) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get Disk Model name %s", disk);
        return DiskCompatUnknown;
    }
    // Unlike the other reads here, a trim result of 0 also counts as failure.
    if (QARNCStrTrimSpace(model, nullptr) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to trim space %s", model);
        return DiskCompatUnknown;
    }
    // The firmware is compared as the disk gives it (an NVMe revision keeps
    // its blanks).
    char firmware[64] = "";
    char serial[64] = "";
    if (SmartFirmAndSerialRead(disk, firmware, sizeof(firmware), serial, sizeof(serial)) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get firmware and SN of %s", disk);
        return DiskCompatUnknown;
    }
    char path[4095] = "";
    if (VELMDiskCompatibilityDBPathGet(disk, path, sizeof(path)) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get database path on %s", disk);
        return DiskCompatUnknown;
    }
    int status = DiskCompatibilityDBLookUp(path, model, firmware, build, nano);
    // Only NotSupport is recast for own-brand disks; every other status passes through unchanged.
    if (status == DiskCompatNotSupport && own == 1) {
        return DiskCompatOwnNotSupport;
    }
    return status;
}
