#include "qarnc.h"
#include "file_key_value_internal.h"

#include <cstring>

// The file is never written in place: the new content goes to "<path>.XXXXXX"
// and is renamed over the file, so a failure at any step leaves the old file
// (or no file) behind.  A new file gets the default mode and the process's
// owner; a symbolic link at a missing file's path is replaced, not followed.
// Key and value must each stay on one line, since other programs parse these
// files line by line, and the key must be found again under its own name: a
// key such as "a=b" would otherwise write a line that reads as key "a".
int QARNCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format)
{
    if (path == nullptr || key == nullptr || value == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (format == nullptr) {
        format = "%s=%s\n";
    }
    if (!qarncKvKeyReadsBack(key) || !qarncKvTextIsOneLine(value)
        || !qarncKvFormatTakesTwoStrings(format)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }

    KvRewrite rw;
    int err = qarncKvBeginRewrite(path, &rw);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }

    KvLine line;
    KvScratch copy;
    bool replaced = false;
    bool lastHasNewline = true;   // also for an empty or new file
    ssize_t len;
    while (rw.in.fp != nullptr && (len = getline(&line.buf, &line.cap, rw.in.fp)) >= 0) {
        size_t n = static_cast<size_t>(len);
        lastHasNewline = n > 0 && line.buf[n - 1] == '\n';
        char *work = copy.Fit(n + 1);
        if (work == nullptr) {
            QARNC_ERR(VelmErrOutOfMemory);
            return -1;
        }
        memcpy(work, line.buf, n + 1);
        if (!qarncKvMatchKey(work, key, nullptr, nullptr)) {
            if (fwrite(line.buf, 1, n, rw.temp.fp) != n) {
                QARNC_ERR(VelmErrWriteFailed);
                return -1;
            }
            continue;
        }
        if (replaced) {
            continue;   // later duplicates go
        }
        replaced = true;
        // The line's own key text, blanks and all; a line without '=' keeps
        // its text without the line end, and a line whose text before '='
        // is empty (the key came from a later field) gets the caller's key.
        char *keyText = line.buf;
        char *eq = strchr(line.buf, '=');
        if (eq != nullptr) {
            *eq = '\0';
        } else if (lastHasNewline) {
            line.buf[n - 1] = '\0';
        }
        if (keyText[0] == '\0') {
            keyText = const_cast<char *>(key);
        }
        if (fprintf(rw.temp.fp, format, keyText, value) < 0) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
        lastHasNewline = true;
    }
    if (rw.in.fp != nullptr && ferror(rw.in.fp)) {
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    if (!replaced) {
        if (!lastHasNewline && fputc('\n', rw.temp.fp) == EOF) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
        if (fprintf(rw.temp.fp, format, key, value) < 0) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
    }
    err = qarncKvTempCommit(&rw.temp, path, rw.owner);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return 1;
}
