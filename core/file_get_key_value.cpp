#include "qarnc_err.h"
#include "qarnc_key_value.h"
#include "qarnc_string.h"
#include "file_key_value_internal.h"

#include <cstdlib>
#include <cstring>

// One pass over the file with two working buffers (the line and a copy of it
// that the key test may cut); the value is copied into the caller's buffer
// only at the end, so a value that does not fit leaves the buffer untouched.
int QARNCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags)
{
    if (flags < 0 || path == nullptr || key == nullptr || (buf == nullptr && size != 0)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    const bool toTheEnd = (flags & 1) != 0;
    KvScratch copy;
    KvScratch kept;          // the value of an earlier match, when scanning on
    const char *value = nullptr;
    size_t resultLen = 0;    // value length + 1; 0: absent
    int err = qarncKvEachLine(path, [&](const KvReader &in) {
        char *work = copy.Fit(in.len + 1);
        if (work == nullptr) {
            return static_cast<int>(VelmErrOutOfMemory);
        }
        memcpy(work, in.line, in.len + 1);
        char *rest;
        if (!qarncKvMatchKey(work, key, &rest, nullptr)) {
            return 0;
        }
        if (rest == nullptr || rest[0] == '\0' || rest[0] == '\n') {
            // A matching line without value: the key reads as absent (or,
            // scanning on, as the value before it), and no later line
            // changes that.
            return kKvStop;
        }
        char *nl = strchr(rest, '\n');
        if (nl != nullptr) {
            *nl = '\0';
        }
        int n = QARNCStrTrimSpace(rest, nullptr);
        if (n < 0) {
            return kKvRecorded;
        }
        resultLen = static_cast<size_t>(n) + 1;
        if (!toTheEnd) {
            value = rest;
            return kKvStop;
        }
        char *k = kept.Fit(resultLen);
        if (k == nullptr) {
            return static_cast<int>(VelmErrOutOfMemory);
        }
        memcpy(k, rest, resultLen);
        value = k;
        return 0;
    });
    if (err != 0) {
        if (err != kKvRecorded) {
            QARNC_ERR(err);
        }
        return -1;
    }
    if (resultLen > 0x7fffffff) {
        QARNC_ERR(VelmErrBufferTooSmall);
        return -1;
    }
    if (buf != nullptr && resultLen > static_cast<size_t>(size < 0 ? 0 : size)) {
        QARNC_ERR(VelmErrBufferTooSmall);
        return -1;
    }
    if (resultLen == 0) {
        QARNC_ERR(VelmErrKeyNotFound);
        return 0;
    }
    if (buf != nullptr) {
        memcpy(buf, value, resultLen);
    }
    return static_cast<int>(resultLen);
}
