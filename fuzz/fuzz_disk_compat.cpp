// The disk compatibility database of the patch: the lookup of a model and
// firmware for a release in a fuzzed database file, the intervals of each
// firmware entry, and the container name rule that turns a unit name into
// a database path.  Input: MODEL \0 FIRMWARE \0 RELEASE \0 UNIT \0 DATABASE;
// RELEASE is "build.nano".  The lookup is compared with a model of the
// database's documented rules written here.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "velm.h"
#include "disk/disk_internal.h"
#include "disk/disk_compat_internal.h"

#include <json-c/json.h>

#include <cctype>
#include <algorithm>
#include <climits>
#include <regex.h>

namespace {

// A release as the checks compare it; a default Release (0.0) is what the interval check further
// down uses when the release text cannot be read.
struct Release {
    long long build = 0;
    long long nano = 0;
};

// "build" or "build.nano", plain decimal digits that fit.
bool releaseRead(const char *text, Release *r)
{
    Release out;
    long long *part = &out.build;
    bool digits = false;
    // Digits go into build until one dot, then into nano; a dot needs digits before it and the end
    // needs digits after it, so "150.5" gives 150 and 5, while "7321.", ".5", "1.2.3" and an empty
    // text are rejected.
    for (const char *p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            // Tests before multiplying that part * 10 + digit stays within LLONG_MAX, so an
            // over-long number is rejected instead of wrapping.
            if (*part > (LLONG_MAX - (*p - '0')) / 10) {
                return false;
            }
            *part = *part * 10 + (*p - '0');
            digits = true;
        } else if (*p == '.' && part == &out.build && digits) {
            part = &out.nano;
            digits = false;
        } else if (*p == '\0' && digits) {
            *r = out;
            return true;
        } else {
            return false;
        }
    }
}

// Orders by build first, then by nano as a number: 7321.10 is greater than 7321.9.
bool greater(const Release &a, const Release &b)
{
    return a.build != b.build ? a.build > b.build : a.nano > b.nano;
}

// Gives null both when the key is missing and when its value is not an array, so callers treat the
// two alike.
json_object *arrayOf(json_object *entry, const char *key)
{
    json_object *a = nullptr;
    if (!json_object_object_get_ex(entry, key, &a) || !json_object_is_type(a, json_type_array)) {
        return nullptr;
    }
    return a;
}

// The status of a firmware entry as the interval rule states it, or -1 when
// the entry gives none (the lookup then answers unknown).
int intervalModel(json_object *entry, const Release &v)
{
    json_object *bounds = arrayOf(entry, "orx_ver");
    json_object *intervals = arrayOf(entry, "compatibility_interval");
    size_t n = bounds != nullptr ? json_object_array_length(bounds) : 0;
    size_t m = intervals != nullptr ? json_object_array_length(intervals) : 0;
    // The rule needs exactly one more interval than bounds; any other shape gives -1, which the
    // lookup reports as unknown.
    if ((n == 0 && m == 0) || n + 1 != m) {
        return -1;
    }
    // With no bound greater than the release the last interval applies; bounds that are not
    // readable releases are skipped, as "x" is in the last seed.
    size_t idx = n;
    // With the three-interval seed (bounds 100.0 and 200.0), release 150.5 stops at 200.0 (index
    // 1, unverified), while 200.0 equals and does not exceed that bound, so it gets index 2
    // (support).
    for (size_t i = 0; i < n; ++i) {
        json_object *b = json_object_array_get_idx(bounds, i);
        const char *text = b != nullptr ? json_object_get_string(b) : nullptr;
        Release r;
        if (text != nullptr && releaseRead(text, &r) && greater(r, v)) {
            idx = i;
            break;
        }
    }
    json_object *interval = json_object_array_get_idx(intervals, idx);
    json_object *compat = nullptr;
    const char *text = nullptr;
    if (interval != nullptr && json_object_object_get_ex(interval, "compatibility", &compat)) {
        text = json_object_get_string(compat);
    }
    // A null array element or an interval without "compatibility" gives unknown; any other text,
    // including a non-string rendered by json-c as its JSON text, counts as unverified unless it
    // is one of the two words.
    if (text == nullptr) {
        return DiskCompatUnknown;
    }
    if (strcmp(text, "support") == 0) {
        return DiskCompatSupport;
    }
    return strcmp(text, "not_support") == 0 ? DiskCompatNotSupport : DiskCompatUnverified;
}

bool patternMatches(const char *pattern, const char *model)
{
    regex_t re;
    // Database keys are extended patterns matched case-insensitively and unanchored, so "^vlx"
    // matches "VLX-M2 400G"; a key that RegexFits refuses or regcomp cannot compile matches
    // nothing.
    if (!velm_disk::RegexFits(pattern, REG_EXTENDED) || regcomp(&re, pattern, REG_EXTENDED | REG_ICASE) != 0) {
        return false;
    }
    bool hit = regexec(&re, model, 0, nullptr, 0) == 0;
    regfree(&re);
    return hit;
}

int lookUpModel(const std::string &db, const char *model, const char *firmware, const Release &v)
{
    json_tokener *tok = json_tokener_new();
    // Parses the same database bytes in memory; a root that is not an object, or lacks the info
    // object, leaves the status unknown.
    json_object *root = json_tokener_parse_ex(tok, db.data(), static_cast<int>(db.size()));
    json_tokener_free(tok);
    json_object *info = nullptr;
    int status = DiskCompatUnknown;
    if (json_object_is_type(root, json_type_object) && json_object_object_get_ex(root, "disk_compatbility_info", &info) &&
        json_object_is_type(info, json_type_object)) {
        json_object *entry = nullptr;
        // An exact model key wins; otherwise the first key, in the object's iteration order, whose
        // pattern matches the model.
        bool listed = json_object_object_get_ex(info, model, &entry);
        if (!listed) {
            json_object_object_foreach(info, key, value)
            {
                if (patternMatches(key, model)) {
                    entry = value;
                    listed = true;
                    break;
                }
            }
        }
        // json-c reports a key whose value is null as present, so "fw": null ends the search with
        // fw null and the status stays unknown without "default" being tried; a listed model with
        // neither key is unknown too.
        json_object *fw = nullptr;
        // A model found under no key is unverified rather than unknown.
        if (!listed) {
            status = DiskCompatUnverified;
        } else if ((json_object_object_get_ex(entry, firmware, &fw) || json_object_object_get_ex(entry, "default", &fw)) &&
                   fw != nullptr) {
            int s = intervalModel(fw, v);
            status = s < 0 ? DiskCompatUnknown : s;
        }
    }
    json_object_put(root);
    return status;
}

// The container name rule: the unit name without a "-" and digits (or a
// bare "-") at its end.
std::string unitCut(std::string name)
{
    // Drops a trailing "-" followed only by digits, or a bare trailing "-": "EBX-B03-12" becomes
    // "EBX-B03", "enclosure-1" becomes "enclosure", "unit-x" is kept and "-" becomes empty.
    size_t dash = name.rfind('-');
    if (dash != std::string::npos &&
        name.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
        name.resize(dash);
    }
    return name;
}

void containerPath(const std::string &model, const std::string &unit, uint8_t steer)
{
    const char *cards[] = {"M2CARD-A", "M2CARD-D", nullptr};
    // The steering byte picks the card (steer % 3, with 2 meaning none), bit 2 the own flag, and
    // bit 7 a short buffer of 24 to 55 bytes instead of 4096.
    const char *card = cards[steer % 3];
    int own = (steer >> 2) & 1;
    int size = (steer & 0x80) ? 24 + (steer & 0x1f) : 4096;
    std::string lowered = model;
    for (char &c : lowered) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // Prefilled with 0x7f so an unterminated result shows up as trailing 0x7f bytes in the
    // comparison.
    std::string path(4096, '\x7f');
    int rc = DiskCompatibilityDBPathFor(lowered.c_str(), card, unit.c_str(), own, path.data(), size);
    FUZZ_CHECK(rc == 0 || rc == -1);
    // The name is formed in 1024 bytes, then cut, then lower-cased.
    std::string name = card != nullptr ? lowered + "_" + card : (unit.empty() || own) ? lowered + "_host" : unit;
    // The 1023-byte cap comes before the unit cut, so a long unit loses its tail first and the cut
    // acts on what remains.
    name.resize(std::min(name.size(), static_cast<size_t>(1023)));
    if (card == nullptr && !unit.empty() && !own) {
        name = unitCut(name);
    }
    for (char &c : name) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // A name left empty, or holding a character outside lower-case letters, digits and "_+-.",
    // must be refused with -1; a unit of "-" is one such case.
    bool safe = !name.empty() &&
                name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_+-.") == std::string::npos;
    if (!safe) {
        FUZZ_CHECK(rc == -1);
        return;
    }
    FUZZ_CHECK(rc == 0);
    // The path never leaves the database folder: the whole name is one file
    // there, cut only at the end of the buffer.
    std::string want = VELM_DISK_COMPAT_DIR + name + "_v7.db";
    // With a short buffer the expected path is cut to size - 1 bytes: a 24-byte buffer keeps the
    // first 23.
    want.resize(std::min(want.size(), static_cast<size_t>(size - 1)));
    FUZZ_CHECK(path.c_str() == want);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    using fuzz::join;
    // Not supported before 100.0, unverified from 100.0 up to 200.0, supported from 200.0 on.
    const std::string three = R"({"orx_ver": ["100.0", "200.0"], "compatibility_interval": [
    {"compatibility": "not_support"}, {"compatibility": "unverified"}, {"compatibility": "support"}]})";
    const std::string always = R"({"compatibility_interval": [{"compatibility": "support"}]})";
    const std::string nano = R"({"orx_ver": ["7321.9"], "compatibility_interval": [
             {"compatibility": "not_support"}, {"compatibility": "support"}]})";
    auto db = [](const std::string &models) { return R"({"disk_compatbility_info": {)" + models + "}}"; };
    fuzz::writeSeeds({
        join({"Fast NVMe 1TB", "1.0     ", "150.5", "", db(R"("fast.*": )" + always + R"(, "Fast NVMe 1TB": {"1.0     ": )" + three + "}")}),
        join({"VLX-M2 400G", "2.0", "7321.10", "enclosure-1", db(R"("^vlx": {"default": )" + nano + "}")}),
        join({"VLM-HD8T", "SC60", "99.9", "EBX-B03-12", db(R"("VLM-HD": {"9.9": )" + always + "}")}),
        join({"disk", "fw", "300.1", "-", db(R"(".*": {"fw": null, "default": )" + three + "}")}),
        join({"disk", "fw", "1.0", "unit-x", R"({"disk_compatibility_info": {}})"}),
        join({"VLM-HD4T", "80.00A80", "200.0", "", db(R"("VLM-HD[0-9]+T": {"default": {"orx_ver": ["x", "200.0"], "compatibility_interval": [{"compatibility": "support"}, {"other": 1}, null]}})")}),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Four separators give five parts: model, firmware, release, unit and the database text.
    auto parts = fuzz::split(data, size, 4);
    const std::string &model = parts[0], &firmware = parts[1], &release = parts[2], &unit = parts[3];
    std::string path = fuzz::inputFile(parts[4], "compat_v7.db");

    int build = 0, nano = 0;
    unsigned long long b = 0, n = 0;
    // Build and nano are reduced modulo 100000 and 1000: "7321.10" gives 7321 and 10, a text
    // without a leading number gives 0.0, and a missing nano stays 0.
    if (sscanf(release.c_str(), "%llu.%llu", &b, &n) >= 1) {
        build = static_cast<int>(b % 100000);
        nano = static_cast<int>(n % 1000);
    }
    int status = DiskCompatibilityDBLookUp(path.c_str(), model.c_str(), firmware.c_str(), build, nano);
    FUZZ_CHECK(status >= DiskCompatUnknown && status <= DiskCompatNotSupport);
    Release v{build, nano};
    // The model gets the same reduced numbers, so both sides see the same release.
    FUZZ_CHECK(status == lookUpModel(parts[4], model.c_str(), firmware.c_str(), v));

    // Every firmware entry of the database answers within the interval rule.
    json_object *root = json_object_from_file(path.c_str());
    json_object *info = nullptr;
    if (json_object_is_type(root, json_type_object) && json_object_object_get_ex(root, "disk_compatbility_info", &info) &&
        json_object_is_type(info, json_type_object)) {
        json_object_object_foreach(info, key, entry)
        {
            (void)key;
            if (!json_object_is_type(entry, json_type_object)) {
                continue;
            }
            json_object_object_foreach(entry, fwKey, fw)
            {
                (void)fwKey;
                if (fw == nullptr) {
                    continue;
                }
                // -7 is no status; it is compared only when the call returns 0, which shows
                // whether the call wrote the status.
                int s = -7;
                int rc = VELMDiskCompatibilityIntervalGet(fw, release.c_str(), &s);
                Release r;
                // The call gets the release text unchanged, while the expectation reads it with
                // releaseRead and uses 0.0 when that fails.
                int want = intervalModel(fw, releaseRead(release.c_str(), &r) ? r : Release{});
                FUZZ_CHECK(rc == (want < 0 ? -1 : 0));
                FUZZ_CHECK(rc != 0 || s == want);
            }
        }
    }
    json_object_put(root);

    // The last input byte steers the container path check.
    containerPath(model, unit, size > 0 ? data[size - 1] : 0);
    return 0;
}
