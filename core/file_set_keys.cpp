#include "qarnc.h"
#include "file_key_value_internal.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

// Rewrites path through a temporary file: lines whose key is in `remove` are
// dropped, lines whose key is in `set` get the new value, the keys of `set`
// that no line held are appended.  Each key is taken out of its hash when it
// is first used, so both hashes end holding only what was not used.  Returns
// the number of lines dropped or replaced plus keys appended.
int QARNCFileSetKeys(const char *path, SzHash *set, SzHash *remove, const char *format)
{
    if (path == nullptr || set == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (format == nullptr) {
        format = "%s=%s\n";
    }
    if (QARNCFileCheckFormat(format) != 1 || !qarncKvFormatTakesTwoStrings(format) || !qarncKvHashFitsLines(set)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }

    KvRewrite rw;
    int err = qarncKvBeginRewrite(path, &rw);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    if (rw.in.fp == nullptr) {
        rw.owner.chown = true;
        rw.owner.uid = getuid();
        rw.owner.gid = getgid();
        rw.owner.chmod = true;
        rw.owner.mode = 0644;
    }

    int count = 0;
    bool lastHasNewline = true;
    if (rw.in.fp != nullptr) {
        KvLine line;
        KvScratch copy;
        ssize_t len;
        while ((len = getline(&line.buf, &line.cap, rw.in.fp)) >= 0) {
            size_t n = static_cast<size_t>(len);
            lastHasNewline = n > 0 && line.buf[n - 1] == '\n';
            int failed = 0;
            char *work = copy.Fit(n + 1);
            char *key = nullptr;
            if (work == nullptr) {
                failed = VelmErrOutOfMemory;
            } else {
                memcpy(work, line.buf, n + 1);
                QARNCStrTrimSpace(work, nullptr);
                if (work[0] != ';' && work[0] != '#' && work[0] != '\0') {
                    char *cursor = work;
                    key = QARNCStrSepSkipEmpty(&cursor, "=");
                    if (key != nullptr) {
                        QARNCStrTrimSpace(key, nullptr);
                    }
                }
            }
            const char *value = nullptr;
            if (failed == 0 && key != nullptr && remove != nullptr && QARNCSzHashGetValue(remove, key) != nullptr) {
                if (QARNCSzHashRemoveKey(remove, key) == nullptr) {
                    syslog(LOG_ERR, "%s:%d QARNCSzHashRemoveKey() szKey=%s", __FILE_NAME__, __LINE__, key);
                    failed = VelmErrBadParameter;
                } else {
                    ++count;
                }
            } else if (failed == 0 && key != nullptr && (value = QARNCSzHashGetValue(set, key)) != nullptr) {
                if (fprintf(rw.temp.fp, format, key, value) < 0) {
                    failed = VelmErrWriteFailed;
                } else if (QARNCSzHashRemoveKey(set, key) == nullptr) {
                    syslog(LOG_ERR, "%s:%d QARNCSzHashRemoveKey() szKey=%s", __FILE_NAME__, __LINE__, key);
                    failed = VelmErrBadParameter;
                } else {
                    ++count;
                    lastHasNewline = true;
                }
            } else if (failed == 0 && fwrite(line.buf, 1, n, rw.temp.fp) != n) {
                failed = VelmErrWriteFailed;
            }
            if (failed != 0) {
                QARNC_ERR(failed);
                syslog(LOG_ERR, "%s:%d QARNILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", __FILE_NAME__,
                       __LINE__, line.buf, format);
                return -1;
            }
        }
        if (ferror(rw.in.fp)) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
    }

    if (set->nItem > 0) {
        SzList *keys = QARNCSzListAlloc(1024);
        if (keys == nullptr) {
            QARNC_ERR(VelmErrOutOfMemory);
            return -1;
        }
        if (QARNCSzHashEnumKey(set, &keys) < 0) {
            syslog(LOG_ERR, "%s:%d QARNCSzHashEnumKey() failed!", __FILE_NAME__, __LINE__);
            QARNCSzListFree(keys);
            return -1;
        }
        // A last line without its newline would swallow the first new key.
        bool ok = lastHasNewline || fputc('\n', rw.temp.fp) != EOF;
        for (int i = 0; ok && i < keys->nItem; ++i) {
            const char *key = QARNCSzListGet(keys, i);
            if (key == nullptr || key[0] == '\0') {
                continue;
            }
            ok = fprintf(rw.temp.fp, format, key, QARNCSzHashGetValue(set, key)) >= 0;
            QARNCSzHashRemoveKey(set, key);
            ++count;
        }
        QARNCSzListFree(keys);
        if (!ok) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
    }

    err = qarncKvTempCommit(&rw.temp, path, rw.owner);
    if (err == VelmErrRenameFailed) {
        int e = errno;
        syslog(LOG_ERR, "%s:%d file set keys rename fail %d [%m]", __FILE_NAME__, __LINE__, e);
        QARNC_ERR(err);
        return -1;
    }
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return count;
}
