// Private helpers of the system feature switches.
#pragma once

#include "qarnc_conf.h"

namespace qarnc_conf {

inline constexpr const char kDefaultsInfo[] = "/etc.defaults/velminfo.conf";
inline constexpr const char kSystemInfo[] = "/etc/velminfo.conf";

// The process-wide answer of a switch read with QARNCConfKeyIsYes: read once,
// a failed reading is kept as "no" (not locked: the system is one thread).
inline int cachedKeyIsYes(int &cache, const char *key)
{
    if (cache < 0) {
        cache = QARNCConfKeyIsYes(key);
    }
    return cache;
}

// 1 when the key of the model's information file, read into a buffer of
// `size` bytes, is exactly one of `accepted` (NULL-ended); a value that does
// not fit is no answer.
int defaultsValueIsOneOf(const char *key, int size, const char *const *accepted);

// The same, read once per process.
inline int cachedValueIsOneOf(int &cache, const char *key, int size, const char *const *accepted)
{
    if (cache < 0) {
        cache = defaultsValueIsOneOf(key, size, accepted);
    }
    return cache;
}

// A switch whose answer is kept across processes in two marker files: the
// yes marker, else the no marker, else the key (compared with "yes" ignoring
// case, absent meaning no), whose answer is then left as the matching marker.
int markedSwitch(const char *yesMarker, const char *noMarker, const char *file, const char *key);

}  // namespace qarnc_conf
