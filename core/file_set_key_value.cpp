#include "qarnc_err.h"
#include "qarnc_key_value.h"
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

    int err = qarncKvRewrite(path, [&](KvRewrite &rw) {
        KvScratch copy;
        bool replaced = false;
        bool lastHasNewline = true;   // also for an empty or new file
        // A failed read leaves the rest of the file unseen: committing
        // would cut it off.
        int failed = qarncKvEachLineOf(&rw.in, [&](const KvReader &in) {
            char *lineText = in.line;
            size_t n = in.len;
            lastHasNewline = n > 0 && lineText[n - 1] == '\n';
            char *work = copy.Fit(n + 1);
            if (work == nullptr) {
                return static_cast<int>(VelmErrOutOfMemory);
            }
            memcpy(work, lineText, n + 1);
            if (!qarncKvMatchKey(work, key, nullptr, nullptr)) {
                return fwrite(lineText, 1, n, rw.temp.fp) != n ? static_cast<int>(VelmErrWriteFailed) : 0;
            }
            if (replaced) {
                return 0;   // later duplicates go
            }
            replaced = true;
            // The line's own key text, blanks and all; a line without '='
            // keeps its text without the line end, and a line whose text
            // before '=' is empty (the key came from a later field) gets
            // the caller's key.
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
                return static_cast<int>(VelmErrWriteFailed);
            }
            lastHasNewline = true;
            return 0;
        });
        if (failed != 0 || replaced) {
            return failed;
        }
        if ((!lastHasNewline && fputc('\n', rw.temp.fp) == EOF) || qarncKvPrintPair(rw.temp.fp, format, key, value) < 0) {
            return static_cast<int>(VelmErrWriteFailed);
        }
        return 0;
    });
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return 1;
}
