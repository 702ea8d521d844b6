/*
 * Builds a bundle model's configuration from its entry in the drive attribute database.
 * VELMDriveBundleModelConfGet clears the error record, fetches the entry, and uses the error code
 * to tell a model that is not listed (2) from other failures. DriveBundleModelConfFill runs
 * confFill and frees any partly built result. confFill stores the new entry in *out right away, so
 * the cleanup can reach it, then reads the reserve field, an optional threshold and three SMART
 * selectors.
 */
#include "drive_bundle.h"
#include "drive_bundle/drive_bundle_internal.h"
#include "qarnc_err.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdlib>
#include <syslog.h>

namespace {

// Returns false only when the key is absent. A value of another type is converted by
// json_object_get_int rather than rejected.
bool intGet(json_object *obj, const char *key, int32_t *value)
{
    json_object *item = nullptr;
    if (!json_object_object_get_ex(obj, key, &item) || item == nullptr) {
        return false;
    }
    *value = json_object_get_int(item);
    return true;
}

// One selector, put at the head of the list; false after logging.
bool selectorPush(json_object *attrs, const char *key, int kind, DriveBundleModelConf *conf)
{
    json_object *selector = nullptr;
    if (!json_object_object_get_ex(attrs, key, &selector) || selector == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get %s from db", key);
        return false;
    }
    auto *attr = static_cast<BundleSmartAttr *>(calloc(1, sizeof(BundleSmartAttr)));
    if (attr == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to calloc %zu", sizeof(BundleSmartAttr));
        return false;
    }
    attr->kind = kind;
    // The node is linked into conf before its fields are read, so VELMDriveBundleModelConfFree can
    // still reach it if a later read fails.
    attr->next = conf->attrs;
    conf->attrs = attr;
    if (!intGet(selector, "id", &attr->id)) {
        QARNC_LOG(LOG_ERR, "Failed to get %s", "id");
        return false;
    }
    json_object *mask = nullptr;
    if (!json_object_object_get_ex(selector, "mask", &mask) || mask == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get %s", "mask");
        return false;
    }
    // The mask is read as a hexadecimal string; for example, "ff00" gives 0xff00. Text with no hex
    // digits gives 0.
    attr->mask = strtoull(json_object_get_string(mask), nullptr, 16);
    if (!intGet(selector, "shift", &attr->shift)) {
        QARNC_LOG(LOG_ERR, "Failed to get %s", "shift");
        return false;
    }
    return true;
}

int confFill(json_object *entry, DriveBundleModelConf **out)
{
    json_object *isBundle = nullptr;
    // A missing is_bundle key and a value of 0 both mean the model is no bundle, and nothing is
    // allocated.
    if (!json_object_object_get_ex(entry, "is_bundle", &isBundle) || json_object_get_int(isBundle) == 0) {
        return 1;
    }
    auto *conf = static_cast<DriveBundleModelConf *>(calloc(1, sizeof(DriveBundleModelConf)));
    if (conf == nullptr) {
        QARNC_LOG(LOG_ERR, "calloc failed to alloc %zu", sizeof(DriveBundleModelConf));
        return -1;
    }
    *out = conf;
    if (!intGet(entry, "bundle_reserve_1", &conf->reserve1)) {
        QARNC_LOG(LOG_ERR, "Failed to get %s in %s", "bundle_reserve_1", "drive_attribute.db");
        return -1;
    }
    if (!intGet(entry, "bad_block_cnt_thr", &conf->badBlockCntThr)) {
        // An absent threshold is stored as 0 instead of failing.
        conf->badBlockCntThr = 0;
    }
    json_object *attrs = nullptr;
    if (!json_object_object_get_ex(entry, "bundle_smart_attrs", &attrs) || attrs == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get %s in %s", "bundle_smart_attrs", "drive_attribute.db");
        return -1;
    }
    // Each push goes to the head of the list. Pushing erase count, then power-on hours, then later
    // bad blocks leaves the list in reverse order, with later bad blocks first. The first failure
    // stops the remaining pushes.
    if (!selectorPush(attrs, "avg_erase_count", 1, conf) || !selectorPush(attrs, "power_on_hour", 0, conf) ||
        !selectorPush(attrs, "later_bad_block_count", 2, conf)) {
        return -1;
    }
    return 0;
}

}  // namespace

int VELMDriveBundleModelConfGet(const char *disk, DriveBundleModelConf **conf)
{
    if (disk == nullptr || conf == nullptr || *conf != nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid input arguments");
        return -1;
    }
    // The record is cleared first, so a KeyNotFound seen afterwards comes from this lookup and not
    // from an earlier call.
    QARNCErrSet(0, "", 0);
    json_object *entry = VELMDriveBundleDriveAttributeDB(disk);
    if (entry == nullptr) {
        if (QARNCErrGet() == VelmErrKeyNotFound) {
            return 2;
        }
        QARNC_LOG(LOG_ERR, "Failed to load attribute DB of disk %s", disk);
        return -1;
    }
    int rc = DriveBundleModelConfFill(entry, conf);
    // The entry is released whatever the fill returned; conf holds only copied numbers and no
    // pointers into it.
    json_object_put(entry);
    return rc;
}

int DriveBundleModelConfFill(json_object *entry, DriveBundleModelConf **conf)
{
    int rc = confFill(entry, conf);
    if (rc != 0) {
        // On 1 nothing was allocated and the free does nothing; on -1 it drops the partial entry
        // and sets *conf to null.
        VELMDriveBundleModelConfFree(conf);
    }
    return rc;
}
