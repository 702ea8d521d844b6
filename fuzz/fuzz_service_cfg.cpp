// The service configuration files on fuzzed base, override and runtime
// files of one service: validation, the merged configuration, the string
// and run-key getters, the string arrays by type bit, and rewriting one of
// them.  Input: FLAGS BASE \0 OVERRIDE \0 RUNTIME; FLAGS bit 0 leaves the
// override file out, bit 1 the runtime file.  The three folders are private
// ones; the answers are compared with the documented rules written here.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "velm.h"
#include "servicecfg_internal.h"

#include <json-c/json.h>

#include <algorithm>
#include <strings.h>
#include <sys/stat.h>

namespace {

const char kService[] = "svc";
std::string dirs[3];
std::string paths[3];

// A file's text as the reader parses it: NULL for no object.
json_object *parse(const std::string &text, bool *json)
{
    json_tokener *tok = json_tokener_new();
    json_object *obj = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
    *json = !(obj == nullptr && json_tokener_get_error(tok) != json_tokener_success);
    json_tokener_free(tok);
    return obj;
}

std::string text(json_object *obj)
{
    return obj != nullptr ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : "null";
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The merged value of a top-level key as the layering rule gives it.
json_object *layered(json_object *const layers[3], const char *key, bool *found)
{
    for (int i = 2; i >= 0; --i) {
        json_object *v = nullptr;
        if (layers[i] != nullptr && json_object_object_get_ex(layers[i], key, &v)) {
            *found = true;
            return v;
        }
    }
    *found = false;
    return nullptr;
}

void checkString(json_object *merged, const char *key, int size)
{
    std::string buf(static_cast<size_t>(size) + 8, '\x7f');
    int rc = VELMServiceCfgStringValueGet(kService, key, buf.data(), size);
    json_object *v = nullptr;
    if (merged == nullptr) {
        FUZZ_CHECK(rc == -1);
    } else if (!json_object_object_get_ex(merged, key, &v)) {
        FUZZ_CHECK(rc == 0);
    } else if (!json_object_is_type(v, json_type_string)) {
        FUZZ_CHECK(rc == -1);
    } else {
        FUZZ_CHECK(rc == 1);
        std::string want = json_object_get_string(v);
        want = want.substr(0, std::min(want.size(), strlen(want.c_str())));
        want.resize(std::min(want.size(), static_cast<size_t>(size - 1)));
        FUZZ_CHECK(buf.c_str() == want);
    }
}

// A string of the merged configuration as the getters read it, cut to
// size - 1; false when it is absent or no string.
bool cut(json_object *merged, const char *key, size_t size, std::string *out)
{
    json_object *v = nullptr;
    if (merged == nullptr || !json_object_object_get_ex(merged, key, &v) || !json_object_is_type(v, json_type_string)) {
        return false;
    }
    *out = json_object_get_string(v);
    out->resize(std::min(out->size(), size - 1));
    return true;
}

void checkRunkey(json_object *merged)
{
    int runkey = -7;
    int rc = VELMServiceCfgServiceRunkeyGet(kService, &runkey);
    std::string autoStart, pause;
    json_object *p = nullptr;
    bool pauseBad = merged != nullptr && json_object_object_get_ex(merged, "pause", &p) &&
                    !json_object_is_type(p, json_type_string);
    int want = -1;
    if (cut(merged, "auto_start", 6, &autoStart) && !pauseBad) {
        cut(merged, "pause", 6, &pause);
        if (strcasecmp(autoStart.c_str(), "yes") == 0) {
            want = strcasecmp(pause.c_str(), "yes") == 0 ? ServiceRunkeyPause : ServiceRunkeyStart;
        } else if (strcasecmp(autoStart.c_str(), "no") == 0) {
            want = ServiceRunkeyStop;
        } else if (strcasecmp(autoStart.c_str(), "pause") == 0) {
            want = ServiceRunkeyPause;
        }
    }
    FUZZ_CHECK(rc == (want < 0 ? -1 : 0));
    FUZZ_CHECK(rc != 0 || runkey == want);
    FUZZ_CHECK(VELMServiceIsEnabled(kService) == (want == ServiceRunkeyStart || want == ServiceRunkeyPause ? 1 : 0));
    std::string package;
    FUZZ_CHECK(VELMServiceIsPackage(kService) == (cut(merged, "is_package", 32, &package) && package == "yes"));
}

// The strings of a type bit's arrays, each once, in order; false when a
// parent is no object.
bool infoModel(json_object *merged, int bit, std::vector<std::string> *out)
{
    for (const ServiceCfgInfoType *row = VELMServiceCfgInfoTypeTableGet(); row->bit != 0; ++row) {
        if (row->bit != bit) {
            continue;
        }
        json_object *holder = merged;
        if (row->parent != nullptr) {
            if (!json_object_object_get_ex(merged, row->parent, &holder)) {
                continue;
            }
            if (!json_object_is_type(holder, json_type_object)) {
                return false;
            }
        }
        json_object *array = nullptr;
        if (!json_object_object_get_ex(holder, row->key, &array) || !json_object_is_type(array, json_type_array)) {
            continue;
        }
        for (size_t i = 0; i < json_object_array_length(array); ++i) {
            json_object *item = json_object_array_get_idx(array, i);
            if (!json_object_is_type(item, json_type_string)) {
                continue;
            }
            std::string s = json_object_get_string(item);
            s.resize(strlen(s.c_str()));
            if (std::find(out->begin(), out->end(), s) == out->end()) {
                out->push_back(s);
            }
        }
    }
    return true;
}

std::vector<std::string> items(const SzList *list)
{
    std::vector<std::string> v;
    for (int i = 0; i < list->nItem; ++i) {
        v.emplace_back(QARNCSzListGet(list, i));
    }
    return v;
}

// Reads the arrays of a type bit, and writes them back without their first
// string: the file of the bit then gives the rest.
void checkInfo(json_object *merged, int bit, bool rewrite)
{
    SzList *list = QARNCSzListAlloc(0);
    FUZZ_CHECK(list != nullptr);
    int rc = VELMServiceCfgConfigInfoGet(kService, bit, &list);
    std::vector<std::string> want;
    bool ok = merged != nullptr && infoModel(merged, bit, &want);
    FUZZ_CHECK(rc == (ok ? 0 : -1));
    if (rc == 0) {
        FUZZ_CHECK(items(list) == want);
    }
    if (rewrite) {
        SzList *rest = QARNCSzListAlloc(0);
        for (size_t i = 1; i < want.size(); ++i) {
            QARNCSzListPush(&rest, want[i].c_str());
        }
        const ServiceCfgInfoType *row = ServiceCfgInfoTypeFind(bit);
        if (VELMServiceCfgConfigInfoSet(kService, bit, rest) == 0) {
            json_object *file = json_object_from_file(paths[row->fileType].c_str());
            FUZZ_CHECK(json_object_is_type(file, json_type_object));
            json_object *holder = file;
            if (row->parent != nullptr) {
                FUZZ_CHECK(json_object_object_get_ex(file, row->parent, &holder));
            }
            json_object *array = nullptr;
            bool has = json_object_object_get_ex(holder, row->key, &array);
            FUZZ_CHECK(has == (rest->nItem > 0));
            if (has) {
                FUZZ_CHECK(static_cast<int>(json_object_array_length(array)) == rest->nItem);
                for (int i = 0; i < rest->nItem; ++i) {
                    FUZZ_CHECK(strcmp(json_object_get_string(json_object_array_get_idx(array, i)),
                                      QARNCSzListGet(rest, i)) == 0);
                }
            }
            json_object_put(file);
        }
        QARNCSzListFree(rest);
    }
    QARNCSzListFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *names[] = {"velmservice.d", "velmservice.override", "service"};
    for (int i = 0; i < 3; ++i) {
        dirs[i] = fuzz::tempDir() + "/" + names[i];
        mkdir(dirs[i].c_str(), 0755);
        ServiceCfgDirs[i] = dirs[i].c_str();
        paths[i] = dirs[i] + "/" + kService + ".cfg";
    }
    using fuzz::join;
    const std::string base = R"({"service_name": "svc", "auto_start": "yes", "is_package": "yes",
        "required_resource": {"volume": ["vol1"], "custom": ["orx-upgrade"]},
        "init_job_map": {"upstart": ["svc-job"], "sysv": ["svc.sh"]},
        "custom": ["orx-upgrade", "other"], "request_service": ["a", "b", "a"]})";
    fuzz::writeSeeds({
        "\0" + join({base, R"({"auto_start": "YES", "pause": "yes"})", R"({"custom": ["orx-upgrade"]})"}),
        "\2" + join({base, R"({"required_resource": [1]})", ""}),
        "\0" + join({base, "[\"not an object\"]", "{\"custom\": [1, \"x\", null, \"x\"]}"}),
        std::string("\3") + R"({"auto_start": "no", "init_job_map": {"upstart": []}})",
        std::string("\3") + R"({"auto_start": "pause", "init_job_map": {}})",
        "\0" + join({R"({"auto_start": "no", "init_job_map": {"upstart": ["j"]}, "is_package": "Yes"})", "null", "{"}),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    auto parts = fuzz::split(data + 1, size - 1, 2);
    bool present[3] = {true, (data[0] & 1) == 0, (data[0] & 2) == 0};
    for (int i = 0; i < 3; ++i) {
        unlink(paths[i].c_str());
        if (present[i]) {
            fuzz::writeFile(paths[i], parts[i]);
        }
    }

    // What each file stands for: the base must be a valid object; an
    // override or runtime file reads as an empty object unless it holds
    // JSON that is no object, when it is removed.
    json_object *layers[3] = {};
    bool doomed[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool json = false;
        json_object *obj = present[i] ? parse(parts[i], &json) : nullptr;
        if (obj != nullptr && !json_object_is_type(obj, json_type_object)) {
            doomed[i] = true;
            json_object_put(obj);
            obj = nullptr;
        }
        layers[i] = obj;
    }
    int valid = VELMServiceCfgValidate(paths[0].c_str());
    FUZZ_CHECK(valid == 0 || valid == -1);
    FUZZ_CHECK(valid == -1 || layers[0] != nullptr);

    json_object *merged = VELMServiceCfgMergedObjectGet(kService);
    FUZZ_CHECK((merged != nullptr) == (valid == 0));
    if (merged != nullptr) {
        for (int i = 1; i < 3; ++i) {
            FUZZ_CHECK(exists(paths[i]) == (present[i] && !doomed[i]));
        }
        // Every key of any layer, from the topmost layer that has it.
        int keys = 0;
        for (int i = 0; i < 3; ++i) {
            if (layers[i] == nullptr) {
                continue;
            }
            json_object_object_foreach(layers[i], key, value)
            {
                (void)value;
                bool found = false;
                json_object *want = layered(layers, key, &found);
                json_object *got = nullptr;
                FUZZ_CHECK(json_object_object_get_ex(merged, key, &got));
                FUZZ_CHECK(text(got) == text(want));
            }
        }
        json_object_object_foreach(merged, key, value)
        {
            (void)value;
            bool found = false;
            layered(layers, key, &found);
            FUZZ_CHECK(found);
            ++keys;
        }
        (void)keys;
    }

    int small = 1 + data[0] % 8;
    for (const char *key : {"auto_start", "pause", "service_name", "custom"}) {
        checkString(merged, key, small);
        checkString(merged, key, 256);
    }
    checkRunkey(merged);
    for (const ServiceCfgInfoType *row = VELMServiceCfgInfoTypeTableGet(); row->bit != 0; ++row) {
        checkInfo(merged, row->bit, false);
    }
    checkInfo(merged, ServiceCfgInfoCustom, true);
    checkInfo(merged, ServiceCfgInfoVolume, (data[0] & 4) != 0);

    // The base file is never written.
    FUZZ_CHECK(fuzz::readFile(paths[0]) == parts[0]);

    json_object_put(merged);
    for (json_object *layer : layers) {
        json_object_put(layer);
    }
    return 0;
}
