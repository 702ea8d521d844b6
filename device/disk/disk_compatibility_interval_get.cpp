/*
 * Picks the compatibility verdict for a running release from a JSON entry that pairs a list of
 * release boundaries ("orx_ver") with one more interval than there are boundaries
 * ("compatibility_interval"). Each release is split into an integer build and nano. The first
 * boundary strictly above the given version selects the interval at the same index, and when no
 * boundary is above it the last interval applies. Boundaries that cannot be read are skipped, and
 * a version that cannot be read counts as 0.0. A missing interval or missing "compatibility" text
 * still returns 0, with the status unknown.
 */
#include "disk_compatibility.h"
#include "qarnc_err.h"

#include <json-c/json.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// The two integer parts of a release; releaseGreater compares build first and looks at nano only
// on a tie.
struct Release {
    long build;
    long nano;
};

// Reads [begin, end) as a non-negative decimal of digits only. It fails on an empty range, on any
// other character such as a sign or a space, and on a value above LONG_MAX.
bool decimal(const char *begin, const char *end, long *value)
{
    if (begin == end) {
        return false;
    }
    long v = 0;
    for (const char *p = begin; p < end; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        // Tests that v * 10 + digit stays within LONG_MAX before computing it, so the value never
        // overflows.
        if (v > (LONG_MAX - (*p - '0')) / 10) {
            return false;
        }
        v = v * 10 + (*p - '0');
    }
    *value = v;
    return true;
}

// A release is a decimal build, optionally "." and a decimal nano (0 when
// absent).  Read as one floating-point number, "7321.10" would sort below
// "7321.9", so the two parts are compared as integers.
bool releaseParse(const char *text, Release *release)
{
    const char *end = text + strlen(text);
    // Only the first dot splits the text: "7321" gives {7321, 0} and "7321.10" gives {7321, 10},
    // while "7321." and "1.2.3" fail because the nano part is empty or holds a dot.
    const char *dot = strchr(text, '.');
    Release r{0, 0};
    if (dot == nullptr) {
        if (!decimal(text, end, &r.build)) {
            return false;
        }
    } else if (!decimal(text, dot, &r.build) || !decimal(dot + 1, end, &r.nano)) {
        return false;
    }
    *release = r;
    return true;
}

// Strict comparison, so a version equal to a boundary is not below it: with boundaries ["7321",
// "7400"] and version 7321, the search stops at "7400" and picks interval 1.
bool releaseGreater(const Release &a, const Release &b)
{
    return a.build != b.build ? a.build > b.build : a.nano > b.nano;
}

void logNotANumber(const char *text)
{
    QARNC_LOG(LOG_ERR, "unexpected input string: %s", text);
    QARNC_LOG(LOG_ERR, "Failed to transform timetag: %s from char to float", text);
}

}  // namespace

int VELMDiskCompatibilityIntervalGet(json_object *entry, const char *version, int *status)
{
    if (entry == nullptr || version == nullptr || status == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid Input");
        return -1;
    }
    json_object *boundaries = nullptr;
    json_object *intervals = nullptr;
    // A missing key, or a value that is not an array, counts as length 0.
    size_t n = VELMDiskCompatibilityJsonArrayGet(entry, "orx_ver", &boundaries) == 0
                   ? json_object_array_length(boundaries) : 0;
    size_t m = VELMDiskCompatibilityJsonArrayGet(entry, "compatibility_interval", &intervals) == 0
                   ? json_object_array_length(intervals) : 0;
    // With both lists absent the entry has no rule at all, and the call fails without logging.
    if (n == 0 && m == 0) {
        return -1;
    }
    // n boundaries cut the releases into n + 1 intervals, so 2 boundaries need exactly 3
    // intervals.
    if (n + 1 != m) {
        QARNC_LOG(LOG_ERR, "length does not match: %s",
                  boundaries != nullptr ? json_object_to_json_string(boundaries) : "null");
        return -1;
    }
    Release v{0, 0};
    if (!releaseParse(version, &v)) {
        logNotANumber(version);
        v = Release{0, 0};
    }
    // Starting at n means a version at or above every readable boundary takes the last interval.
    size_t idx = n;
    for (size_t i = 0; i < n; ++i) {
        json_object *item = json_object_array_get_idx(boundaries, i);
        if (item == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to get array's index %d from %s", static_cast<int>(i),
                      json_object_to_json_string(boundaries));
            // An unreadable boundary is passed over; the search continues with the next one.
            continue;
        }
        const char *text = json_object_get_string(item);
        Release boundary{0, 0};
        if (text == nullptr || !releaseParse(text, &boundary)) {
            logNotANumber(text != nullptr ? text : "");
            continue;
        }
        if (releaseGreater(boundary, v)) {
            idx = i;
            break;
        }
    }
    // idx is at most n, which is below m, so it lies inside the array; the lookup gives null only
    // for a JSON null element.
    json_object *interval = json_object_array_get_idx(intervals, idx);
    if (interval == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get array's index %d from %s", static_cast<int>(idx),
                  json_object_to_json_string(intervals));
        *status = DiskCompatUnknown;
        return 0;
    }
    json_object *compat = nullptr;
    const char *text = nullptr;
    if (json_object_object_get_ex(interval, "compatibility", &compat)) {
        text = json_object_get_string(compat);
    }
    if (text == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get compatibility From Node %s", json_object_to_json_string(interval));
        *status = DiskCompatUnknown;
        return 0;
    }
    if (strcmp(text, "support") == 0) {
        *status = DiskCompatSupport;
    } else if (strcmp(text, "not_support") == 0) {
        *status = DiskCompatNotSupport;
    } else {
        *status = DiskCompatUnverified;   // "unverified" and any other text
    }
    return 0;
}
