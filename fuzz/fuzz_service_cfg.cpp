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

// The string arrays by type bit as they are documented, written out here so
// that a fault in the library's own table shows: the key, the top-level key
// holding it (none: the top level), and the file type a change goes to.
struct Entry {
    int bit;
    const char *key;
    const char *parent;
    int file;
};

const Entry kEntries[] = {
    {0x1, "volume", "required_resource", 1},
    {0x2, "share", "required_resource", 1},
    {0x80, "custom", nullptr, 2},
    {0x4, "upstart", "init_job_map", 1},
    {0x8, "sysv", "init_job_map", 1},
    {0x10, "required_velmservice", nullptr, 1},
    {0x20, "conflict_velmservice", nullptr, 1},
    {0x40, "firewall_section_map", nullptr, 1},
    {0x100, "request_service", nullptr, 1},
};

const Entry *entryOf(int bit)
{
    for (const Entry &e : kEntries) {
        if (e.bit == bit) {
            return &e;
        }
    }
    return nullptr;
}

// The array an entry names in obj (NULL when there is none); *badParent when
// its parent is there but no object.
json_object *arrayOf(json_object *obj, const Entry &e, bool *badParent)
{
    *badParent = false;
    json_object *holder = obj;
    if (e.parent != nullptr && !json_object_object_get_ex(obj, e.parent, &holder)) {
        return nullptr;
    }
    if (!json_object_is_type(holder, json_type_object)) {
        *badParent = true;
        return nullptr;
    }
    json_object *array = nullptr;
    return json_object_object_get_ex(holder, e.key, &array) && json_object_is_type(array, json_type_array) ? array
                                                                                                            : nullptr;
}

// The string elements of an array, as a C string reads them.
std::vector<std::string> stringsOf(json_object *array)
{
    std::vector<std::string> v;
    for (size_t i = 0; array != nullptr && i < json_object_array_length(array); ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        if (json_object_is_type(item, json_type_string)) {
            v.emplace_back(json_object_get_string(item));
        }
    }
    return v;
}

std::vector<std::string> items(const SzList *list)
{
    std::vector<std::string> v;
    for (int i = 0; i < list->nItem; ++i) {
        v.emplace_back(QARNCSzListGet(list, i));
    }
    return v;
}

SzList *listOf(const std::vector<std::string> &v)
{
    SzList *list = QARNCSzListAlloc(0);
    FUZZ_CHECK(list != nullptr);
    for (const std::string &s : v) {
        FUZZ_CHECK(QARNCSzListPush(&list, s.c_str()) >= 0);
    }
    return list;
}

// The strings that VELMServiceCfgConfigInfoGet appends to a list holding
// `seed`; false when it fails.
bool infoGet(int bit, const std::vector<std::string> &seed, std::vector<std::string> *got)
{
    SzList *list = listOf(seed);
    int rc = VELMServiceCfgConfigInfoGet(kService, bit, &list);
    FUZZ_CHECK(rc == 0 || rc == -1);
    *got = items(list);
    QARNCSzListFree(list);
    if (rc == 0) {
        // What the list held stays as it was, in front.
        FUZZ_CHECK(got->size() >= seed.size() && std::equal(seed.begin(), seed.end(), got->begin()));
        got->erase(got->begin(), got->begin() + static_cast<long>(seed.size()));
    }
    return rc == 0;
}

// What reading an entry promises: it fails only without a merged object or
// with a parent that is no object; it adds each string element of the
// entry's array that the list lacks, once, in the array's order, and nothing
// else; a list given with items keeps them.
void checkInfo(json_object *merged, const Entry &e)
{
    bool badParent = false;
    json_object *array = merged != nullptr ? arrayOf(merged, e, &badParent) : nullptr;
    std::vector<std::string> got;
    const bool ok = infoGet(e.bit, {}, &got);
    FUZZ_CHECK(ok == (merged != nullptr && !badParent));
    if (!ok) {
        return;
    }
    const std::vector<std::string> strings = stringsOf(array);
    for (size_t i = 0; i < got.size(); ++i) {
        // Each an element of the array, none twice, in the order of their
        // first places there.
        auto first = std::find(strings.begin(), strings.end(), got[i]);
        FUZZ_CHECK(first != strings.end());
        FUZZ_CHECK(std::find(got.begin() + static_cast<long>(i) + 1, got.end(), got[i]) == got.end());
        if (i > 0) {
            FUZZ_CHECK(first > std::find(strings.begin(), strings.end(), got[i - 1]));
        }
    }
    for (const std::string &s : strings) {
        FUZZ_CHECK(std::find(got.begin(), got.end(), s) != got.end());
    }
    // A list that already holds the first string gets it no second time.
    if (!got.empty()) {
        std::vector<std::string> more;
        FUZZ_CHECK(infoGet(e.bit, {got[0]}, &more));
        FUZZ_CHECK(more == std::vector<std::string>(got.begin() + 1, got.end()));
    }
}

// What rewriting an entry promises: its file holds the list's strings in
// list order at the entry's place (no key for an empty list), every other
// file is as it was, and reading the entry again gives the list's strings
// once each, unless a file above holds the entry's top-level key (an empty
// list leaves the value of the files below).
// A file whose JSON is no object fails the rewrite, and goes.
void checkInfoSet(const Entry &e, const std::vector<std::string> &strings, json_object *const layers[3], bool baseValid)
{
    std::string before[3];
    for (int i = 0; i < 3; ++i) {
        before[i] = fuzz::readFile(paths[i]);
    }
    bool json = false;
    json_object *old = exists(paths[e.file]) ? parse(before[e.file], &json) : nullptr;
    const bool noObject = old != nullptr && !json_object_is_type(old, json_type_object);
    json_object_put(old);
    SzList *list = listOf(strings);
    const int rc = VELMServiceCfgConfigInfoSet(kService, e.bit, list);
    QARNCSzListFree(list);
    FUZZ_CHECK(rc == (noObject ? -1 : 0));
    for (int i = 0; i < 3; ++i) {
        if (i != e.file) {
            FUZZ_CHECK(fuzz::readFile(paths[i]) == before[i]);
        }
    }
    if (noObject) {
        FUZZ_CHECK(!exists(paths[e.file]));
        return;
    }
    json_object *file = json_object_from_file(paths[e.file].c_str());
    FUZZ_CHECK(json_object_is_type(file, json_type_object));
    json_object *holder = file;
    FUZZ_CHECK(e.parent == nullptr || json_object_object_get_ex(file, e.parent, &holder));
    FUZZ_CHECK(json_object_is_type(holder, json_type_object));
    json_object *array = nullptr;
    const bool has = json_object_object_get_ex(holder, e.key, &array);
    FUZZ_CHECK(has == !strings.empty());
    FUZZ_CHECK(!has || (json_object_array_length(array) == strings.size() && stringsOf(array) == strings));
    json_object_put(file);

    const char *top = e.parent != nullptr ? e.parent : e.key;
    bool hidden = false;
    for (int i = e.file + 1; i < 3; ++i) {
        hidden = hidden || (layers[i] != nullptr && json_object_object_get_ex(layers[i], top, nullptr));
    }
    std::vector<std::string> got;
    if (!hidden && !strings.empty()) {
        FUZZ_CHECK(infoGet(e.bit, {}, &got) == baseValid);
        std::vector<std::string> once;
        for (const std::string &s : strings) {
            if (std::find(once.begin(), once.end(), s) == once.end()) {
                once.push_back(s);
            }
        }
        FUZZ_CHECK(!baseValid || got == once);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The library's table is the documented one, row for row.
    const ServiceCfgInfoType *row = VELMServiceCfgInfoTypeTableGet();
    for (const Entry &e : kEntries) {
        FUZZ_CHECK(row->bit == e.bit && strcmp(row->key, e.key) == 0 && row->fileType == e.file);
        FUZZ_CHECK(row->parent == nullptr ? e.parent == nullptr : e.parent != nullptr && strcmp(row->parent, e.parent) == 0);
        ++row;
    }
    FUZZ_CHECK(row->bit == 0);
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
        // Arrays named as an entry's key outside its parent are none of its.
        std::string("\3") + R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "volume": ["top"],
            "sysv": ["top"], "required_resource": {"share": ["s", "s"]}})",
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
    for (const Entry &e : kEntries) {
        checkInfo(merged, e);
    }
    // A bit of no entry, or of two, is refused.
    const int bit = data[0] | ((data[0] & 8) << 5);
    std::vector<std::string> none;
    FUZZ_CHECK(entryOf(bit) != nullptr || !infoGet(bit, {}, &none));
    FUZZ_CHECK(!infoGet(0x3, {}, &none) && !infoGet(0x200, {}, &none) && !infoGet(0, {}, &none));
    // The "custom" strings without the first (as the failure path of an
    // update takes "orx-upgrade" out of them), and, told by the input, the
    // "volume" strings reversed with the last twice.
    std::vector<std::string> custom;
    infoGet(ServiceCfgInfoCustom, {}, &custom);
    custom.erase(custom.begin(), custom.begin() + (custom.empty() ? 0 : 1));
    checkInfoSet(*entryOf(ServiceCfgInfoCustom), custom, layers, valid == 0);
    if ((data[0] & 4) != 0) {
        std::vector<std::string> volume;
        infoGet(ServiceCfgInfoVolume, {}, &volume);
        std::reverse(volume.begin(), volume.end());
        if (!volume.empty()) {
            volume.push_back(volume.front());
        }
        checkInfoSet(*entryOf(ServiceCfgInfoVolume), volume, layers, valid == 0);
    }

    // The base file is never written.
    FUZZ_CHECK(fuzz::readFile(paths[0]) == parts[0]);

    json_object_put(merged);
    for (json_object *layer : layers) {
        json_object_put(layer);
    }
    return 0;
}
