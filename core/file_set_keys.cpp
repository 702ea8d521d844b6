#include "qarnc_err.h"
#include "qarnc_section.h"
#include "qarnc_string.h"
#include "file_key_value_internal.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace {

// The key of a line as the rewrite sees it: the first '='-field of the
// trimmed line, trimmed; NULL for comments, blank lines and lines of '='
// only.  Works in the scratch copy.
char *lineKey(const char *line, size_t n, KvScratch *copy, int *failed)
{
    char *work = copy->Fit(n + 1);
    if (work == nullptr) {
        *failed = VelmErrOutOfMemory;
        return nullptr;
    }
    memcpy(work, line, n + 1);
    QARNCStrTrimSpace(work, nullptr);
    if (work[0] == ';' || work[0] == '#' || work[0] == '\0') {
        return nullptr;
    }
    char *cursor = work;
    char *key = QARNCStrSepSkipEmpty(&cursor, "=");
    if (key != nullptr) {
        QARNCStrTrimSpace(key, nullptr);
    }
    return key;
}

// One line of the old file: dropped (key to remove), replaced (key to set)
// or copied unchanged; a used key leaves its hash.  0, or the VelmErr code.
int moveLine(const char *line, size_t n, KvScratch *copy, SzHash *set, SzHash *remove, const char *format, FILE *out,
             int *count)
{
    int failed = 0;
    char *key = lineKey(line, n, copy, &failed);
    if (failed != 0) {
        return failed;
    }
    const char *value = nullptr;
    if (key != nullptr && remove != nullptr && QARNCSzHashGetValue(remove, key) != nullptr) {
        if (QARNCSzHashRemoveKey(remove, key) == nullptr) {
            QARNC_LOG(LOG_ERR, "QARNCSzHashRemoveKey() szKey=%s", key);
            return VelmErrBadParameter;
        }
        ++*count;
        return 0;
    }
    if (key != nullptr && (value = QARNCSzHashGetValue(set, key)) != nullptr) {
        if (qarncKvPrintPair(out, format, key, value) < 0) {
            return VelmErrWriteFailed;
        }
        if (QARNCSzHashRemoveKey(set, key) == nullptr) {
            QARNC_LOG(LOG_ERR, "QARNCSzHashRemoveKey() szKey=%s", key);
            return VelmErrBadParameter;
        }
        ++*count;
        return 0;
    }
    return fwrite(line, 1, n, out) == n ? 0 : VelmErrWriteFailed;
}

// The keys of set that no line held, appended and taken out of set.  0,
// kKvRecorded, or 0x0B00.
int appendUnused(SzHash *set, const char *format, bool lastHasNewline, FILE *out, int *count)
{
    if (set->nItem == 0) {
        return 0;
    }
    SzList *keys = QARNCSzListAlloc(1024);
    if (keys == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return kKvRecorded;
    }
    if (QARNCSzHashEnumKey(set, &keys) < 0) {
        QARNC_LOG(LOG_ERR, "QARNCSzHashEnumKey() failed!");
        QARNCSzListFree(keys);
        return kKvRecorded;
    }
    // A last line without its newline would swallow the first new key.
    bool ok = lastHasNewline || fputc('\n', out) != EOF;
    for (int i = 0; ok && i < keys->nItem; ++i) {
        const char *key = QARNCSzListGet(keys, i);
        if (key == nullptr || key[0] == '\0') {
            continue;
        }
        ok = qarncKvPrintPair(out, format, key, QARNCSzHashGetValue(set, key)) >= 0;
        QARNCSzHashRemoveKey(set, key);
        ++*count;
    }
    QARNCSzListFree(keys);
    return ok ? 0 : static_cast<int>(VelmErrWriteFailed);
}

}  // namespace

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

    int count = 0;
    int err = qarncKvRewrite(path, [&](KvRewrite &rw) {
        if (rw.in.fd < 0) {
            rw.owner.chown = true;
            rw.owner.uid = getuid();
            rw.owner.gid = getgid();
            rw.owner.chmod = true;
            rw.owner.mode = 0644;
        }
        bool lastHasNewline = true;
        KvScratch copy;
        int failed = qarncKvEachLineOf(&rw.in, [&](const KvReader &in) {
            const char *lineText = in.line;
            size_t n = in.len;
            int was = count;
            int moved = moveLine(lineText, n, &copy, set, remove, format, rw.temp.fp, &count);
            if (moved != 0) {
                QARNC_ERR(moved);
                QARNC_LOG(LOG_ERR, "QARNILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", lineText, format);
                return kKvRecorded;
            }
            // Only the last line can lack its newline; dropped or replaced,
            // it leaves the output ending with a whole line.
            lastHasNewline = count != was || (n > 0 && lineText[n - 1] == '\n');
            return 0;
        });
        return failed != 0 ? failed : appendUnused(set, format, lastHasNewline, rw.temp.fp, &count);
    });
    if (err == VelmErrRenameFailed) {
        int e = errno;
        QARNC_LOG(LOG_ERR, "file set keys rename fail %d [%m]", e);
    }
    if (err != 0) {
        if (err != kKvRecorded) {
            QARNC_ERR(err);
        }
        return -1;
    }
    return count;
}
