#include "qarnc.h"
#include "file_key_value_internal.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// The file is never written in place: the new content goes to "<path>.XXXXXX"
// and is renamed over the file, so a failure at any step leaves the old file
// (or no file) behind.  Key and value must each stay on one line, since
// other programs parse these files line by line.
int QARNCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format)
{
    if (path == nullptr || key == nullptr || value == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (format == nullptr) {
        format = "%s=%s\n";
    }
    if (key[0] == '\0' || !qarncKvTextIsOneLine(key) || !qarncKvTextIsOneLine(value)
        || !qarncKvFormatTakesTwoStrings(format)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }

    KvFile in(fopen(path, "re"));
    if (in.fp == nullptr) {
        if (errno != ENOENT) {
            QARNC_ERR(VelmErrOpenFailed);
            return -1;
        }
        // A new file, with the default mode and the process's owner.  It is
        // created under a temporary name too: a symbolic link at path is
        // replaced, never followed.
        KvTemp temp;
        int err = qarncKvTempOpen(&temp, path, 0666);
        if (err != 0) {
            QARNC_ERR(err);
            return -1;
        }
        if (fprintf(temp.fp, format, key, value) < 0) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
        err = qarncKvTempCommit(&temp, path, KvTempOwner{});
        if (err != 0) {
            QARNC_ERR(err);
            return -1;
        }
        return 1;
    }

    struct stat st;
    if (fstat(fileno(in.fp), &st) != 0) {
        QARNC_ERR(VelmErrStatFailed);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    KvTemp temp;
    int err = qarncKvTempOpen(&temp, path, 0600);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }

    KvLine line;
    KvScratch copy;
    bool replaced = false;
    bool lastHasNewline = true;   // also for an empty file
    ssize_t len;
    while ((len = getline(&line.buf, &line.cap, in.fp)) >= 0) {
        size_t n = static_cast<size_t>(len);
        lastHasNewline = n > 0 && line.buf[n - 1] == '\n';
        char *work = copy.Fit(n + 1);
        if (work == nullptr) {
            QARNC_ERR(VelmErrOutOfMemory);
            return -1;
        }
        memcpy(work, line.buf, n + 1);
        if (!qarncKvMatchKey(work, key, nullptr, nullptr)) {
            if (fwrite(line.buf, 1, n, temp.fp) != n) {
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
        if (fprintf(temp.fp, format, keyText, value) < 0) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
        lastHasNewline = true;
    }
    if (ferror(in.fp)) {
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    if (!replaced) {
        if (!lastHasNewline && fputc('\n', temp.fp) == EOF) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
        if (fprintf(temp.fp, format, key, value) < 0) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
    }
    KvTempOwner owner;
    owner.chown = true;
    owner.uid = st.st_uid;
    owner.gid = st.st_gid;
    owner.chmod = true;
    owner.mode = st.st_mode;
    err = qarncKvTempCommit(&temp, path, owner);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return 1;
}
