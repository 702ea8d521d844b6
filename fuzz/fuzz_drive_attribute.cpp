// The drive attribute database and a model's drive bundle configuration on
// a fuzzed database.  Input: STEER MODEL \0 DATABASE.  The database is the
// shipped file; the working copy (in the same private directory) is made
// by the first lookup and must read back as the shipped file did.  With
// STEER bit 0 an untrusted (world-writable) working copy is planted first,
// which must be ignored.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "velm.h"
#include "drive_bundle/drive_bundle_internal.h"

#include <json-c/json.h>

#include <sys/stat.h>

namespace {

std::string shipped;
std::string copy;

std::string text(json_object *obj)
{
    return obj != nullptr ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : "(none)";
}

json_object *member(json_object *obj, const char *key)
{
    json_object *m = nullptr;
    return json_object_object_get_ex(obj, key, &m) ? m : nullptr;
}

// The configuration of a bundle model has its three selectors, from the
// head: later bad blocks, power-on hours, average erase count, each with
// the numbers of its own selector.
void checkConf(json_object *entry, const DriveBundleModelConf *conf)
{
    FUZZ_CHECK(conf->reserve1 == json_object_get_int(member(entry, "bundle_reserve_1")));
    FUZZ_CHECK(conf->badBlockCntThr == json_object_get_int(member(entry, "bad_block_cnt_thr")));
    json_object *attrs = member(entry, "bundle_smart_attrs");
    const struct {
        int kind;
        const char *key;
    } order[] = {{2, "later_bad_block_count"}, {0, "power_on_hour"}, {1, "avg_erase_count"}};
    const BundleSmartAttr *a = conf->attrs;
    for (const auto &o : order) {
        FUZZ_CHECK(a != nullptr && a->kind == o.kind);
        json_object *sel = member(attrs, o.key);
        FUZZ_CHECK(a->id == json_object_get_int(member(sel, "id")));
        FUZZ_CHECK(a->shift == json_object_get_int(member(sel, "shift")));
        FUZZ_CHECK(a->mask == strtoull(json_object_get_string(member(sel, "mask")), nullptr, 16));
        a = a->next;
    }
    FUZZ_CHECK(a == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    shipped = fuzz::tempDir() + "/drive_attribute.db";
    copy = fuzz::tempDir() + "/drive_attribute.copy.db";
    const std::string sel = R"({"id": 173, "mask": "0xFFFFFFFF", "shift": 0})";
    const std::string bundle = R"({"is_bundle": 1, "bundle_reserve_1": 5, "bad_block_cnt_thr": 100,
        "bundle_smart_attrs": {"avg_erase_count": )" + sel + R"(, "power_on_hour": {"id": 9, "mask": "ffff", "shift": 16},
        "later_bad_block_count": {"id": 5, "mask": "0x00ff", "shift": 8}}})";
    fuzz::writeSeeds({
        std::string("\0VLX-S400 800G", 15) + std::string(1, '\0') + R"({"VLX-S400 800G": )" + bundle + "}",
        std::string("\1VLX-S400 800G", 15) + std::string(1, '\0') +
            R"({"VLX-S400 800G": {"is_bundle": 1, "bundle_smart_attrs": {}}, "Other": {"is_bundle": 0}})",
        std::string("\0Other", 6) + std::string(1, '\0') + R"({"Other": {"is_bundle": 0}, "X": [1, 2.5, null]})",
        std::string("\0M", 2) + std::string(1, '\0') +
            R"({"M": {"is_bundle": 3, "bundle_reserve_1": 1, "bundle_smart_attrs": {"avg_erase_count": {"id": 1, "mask": 7, "shift": 1}, "power_on_hour": {"id": 2, "mask": "x", "shift": 2}}}})",
        std::string("\0M", 2) + std::string(1, '\0') + "[1, 2]",
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    auto parts = fuzz::split(data + 1, size - 1, 1);
    const std::string &model = parts[0];
    fuzz::writeFile(shipped, parts[1]);
    unlink(copy.c_str());
    if (data[0] & 1) {
        fuzz::writeFile(copy, "{\"" + model + "\": {\"planted\": 1}}");
        chmod(copy.c_str(), 0666);
    }

    json_object *root = json_tokener_parse(parts[1].c_str());
    bool usable = json_object_is_type(root, json_type_object);

    QARNCErrSet(0, "", 0);
    json_object *first = DriveAttributeDBEntryFrom(copy.c_str(), shipped.c_str(), model.c_str());
    json_object *want = usable ? member(root, model.c_str()) : nullptr;
    if (!usable) {
        FUZZ_CHECK(first == nullptr && QARNCErrGet() == VelmErrOpenFailed);
    } else if (want == nullptr) {
        FUZZ_CHECK(first == nullptr && QARNCErrGet() == VelmErrKeyNotFound);
    } else {
        FUZZ_CHECK(first != nullptr && text(first) == text(want));
    }

    // The working copy now stands for the shipped file.
    struct stat st;
    if (usable) {
        FUZZ_CHECK(lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0644);
        json_object *second = DriveAttributeDBEntryFrom(copy.c_str(), shipped.c_str(), model.c_str());
        FUZZ_CHECK(text(second) == text(first));
        json_object_put(second);
    } else if (!(data[0] & 1)) {
        FUZZ_CHECK(lstat(copy.c_str(), &st) != 0);
    }

    if (first != nullptr) {
        DriveBundleModelConf *conf = nullptr;
        int rc = DriveBundleModelConfFill(first, &conf);
        FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1);
        FUZZ_CHECK((rc == 0) == (conf != nullptr));
        json_object *isBundle = member(first, "is_bundle");
        FUZZ_CHECK((rc == 1) == (isBundle == nullptr || json_object_get_int(isBundle) == 0));
        if (rc == 0) {
            checkConf(first, conf);
        }
        VELMDriveBundleModelConfFree(&conf);
        FUZZ_CHECK(conf == nullptr);
        json_object_put(first);
    }
    json_object_put(root);
    return 0;
}
