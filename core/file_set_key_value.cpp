#include "qarnc.h"
#include "file_key_value_internal.h"

#include <cstring>

// The file is never written in place: the new content goes to "<path>.XXXXXX"
// and is renamed over the file, so a failure at any step leaves the old file
// (or no file) behind.  A new file gets the default mode and the process's
// owner; a symbolic link at a missing file's path is replaced, not followed.
// The old file is only read through a link that root owns, and only when it
// is a regular file with one link (see qarncKvBeginRewrite): the files of
// the installer sit in /tmp, where anyone may plant a name.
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

    KvScratch copy;
    bool replaced = false;
    bool lastHasNewline = true;   // also for an empty or new file
    int got = 0;
    while (rw.in.fd >= 0 && (got = qarncKvReadLine(&rw.in)) > 0) {
        char *lineText = rw.in.line;
        size_t n = rw.in.len;
        lastHasNewline = n > 0 && lineText[n - 1] == '\n';
        char *work = copy.Fit(n + 1);
        if (work == nullptr) {
            QARNC_ERR(VelmErrOutOfMemory);
            return -1;
        }
        memcpy(work, lineText, n + 1);
        if (!qarncKvMatchKey(work, key, nullptr, nullptr)) {
            if (fwrite(lineText, 1, n, rw.temp.fp) != n) {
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
        char *keyText = lineText;
        char *eq = strchr(lineText, '=');
        if (eq != nullptr) {
            *eq = '\0';
        } else if (lastHasNewline) {
            lineText[n - 1] = '\0';
        }
        if (keyText[0] == '\0') {
            keyText = const_cast<char *>(key);
        }
        if (qarncKvPrintPair(rw.temp.fp, format, keyText, value) < 0) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
        lastHasNewline = true;
    }
    if (got < 0) {
        // The rest of the file was not seen: committing would cut it off.
        QARNC_ERR(rw.in.error);
        return -1;
    }
    if (!replaced) {
        if (!lastHasNewline && fputc('\n', rw.temp.fp) == EOF) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
        if (qarncKvPrintPair(rw.temp.fp, format, key, value) < 0) {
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
