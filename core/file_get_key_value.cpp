#include "qarnc.h"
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
    KvReader in;
    int err = qarncKvOpenRead(path, &in);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    const bool toTheEnd = (flags & 1) != 0;
    KvScratch copy;
    KvScratch kept;          // the value of an earlier match, when scanning on
    const char *value = nullptr;
    size_t resultLen = 0;    // value length + 1; 0: absent
    int got;
    while ((got = qarncKvReadLine(&in)) > 0) {
        char *work = copy.Fit(in.len + 1);
        if (work == nullptr) {
            QARNC_ERR(VelmErrOutOfMemory);
            return -1;
        }
        memcpy(work, in.line, in.len + 1);
        char *rest;
        if (!qarncKvMatchKey(work, key, &rest, nullptr)) {
            continue;
        }
        if (rest == nullptr || rest[0] == '\0' || rest[0] == '\n') {
            // A matching line without value: the key reads as absent (or,
            // scanning on, as the value before it), and no later line
            // changes that.
            break;
        }
        char *nl = strchr(rest, '\n');
        if (nl != nullptr) {
            *nl = '\0';
        }
        int n = QARNCStrTrimSpace(rest, nullptr);
        if (n < 0) {
            return -1;
        }
        resultLen = static_cast<size_t>(n) + 1;
        if (!toTheEnd) {
            value = rest;
            break;
        }
        char *k = kept.Fit(resultLen);
        if (k == nullptr) {
            QARNC_ERR(VelmErrOutOfMemory);
            return -1;
        }
        memcpy(k, rest, resultLen);
        value = k;
    }
    if (got < 0) {
        QARNC_ERR(in.error);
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
