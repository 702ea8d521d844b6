// Private helpers of the string functions.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether dst lies inside the text src of length len, after its first byte
// and not beyond its terminator: writing there would overwrite text that is
// still to be read.
inline bool qarncStrDestInside(const char *src, size_t len, const char *dst)
{
    const auto s = reinterpret_cast<uintptr_t>(src);
    const auto d = reinterpret_cast<uintptr_t>(dst);
    return d > s && d <= s + len;
}
