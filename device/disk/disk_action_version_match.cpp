#include "disk_action.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Reads an unsigned decimal number of digits only from [*p, end); false
// when there is none or it does not fit.
bool ReadNumber(const char **p, const char *end, unsigned *out)
{
    const char *s = *p;
    unsigned long long v = 0;
    if (s >= end || !isdigit(static_cast<unsigned char>(*s))) {
        return false;
    }
    while (s < end && isdigit(static_cast<unsigned char>(*s))) {
        v = v * 10 + static_cast<unsigned>(*s - '0');
        if (v > UINT_MAX) {
            return false;
        }
        ++s;
    }
    *p = s;
    *out = static_cast<unsigned>(v);
    return true;
}

// One item "lo-hi", or, when it is the last item, "lo-$".
bool ItemMatches(unsigned build, const char *s, const char *end, bool last)
{
    unsigned lo = 0;
    unsigned hi = 0;
    if (!ReadNumber(&s, end, &lo) || s >= end || *s != '-') {
        return false;
    }
    ++s;
    if (last && end - s == 1 && *s == '$') {
        return lo <= build;
    }
    if (!ReadNumber(&s, end, &hi) || s != end) {
        return false;
    }
    return lo <= build && build <= hi;
}

}  // namespace

int VELMDiskActionVersionMatch(unsigned build, const char *ranges)
{
    if (ranges == nullptr) {
        return 0;
    }
    const char *item = ranges;
    for (;;) {
        const char *comma = strchr(item, ',');
        const char *end = comma != nullptr ? comma : item + strlen(item);
        if (ItemMatches(build, item, end, comma == nullptr)) {
            return 1;
        }
        if (comma == nullptr) {
            return 0;
        }
        item = comma + 1;
    }
}
