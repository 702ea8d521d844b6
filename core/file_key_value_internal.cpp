/*
 * Helpers shared by the key/value file functions: reading lines, matching keys, and rewriting a
 * file through a temporary. A KvReader holds a descriptor and a growing line buffer, and
 * qarncKvReadLine fills it one line at a time from a fixed chunk. The line walkers hand each line
 * to a callback that returns 0 to go on, kKvStop to end early, or an error code. A rewrite starts
 * with qarncKvBeginRewrite, writes into the KvTemp it opened, and qarncKvTempCommit syncs that
 * file, renames it over the path and syncs the directory. A KvTemp that is not committed is closed
 * and unlinked by its destructor.
 */
#include "file_key_value_internal.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_section.h"
#include "qarnc_string.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

// 1 when the line's key field, trimmed, equals key, otherwise 0. For example, "  name = v" matches
// "name" and leaves *rest at " v". The split may cut line.
int qarncKvMatchKey(char *line, const char *key, char **rest, char *scratch)
{
    if (rest != nullptr) {
        *rest = nullptr;
    }
    // Comment lines never match.
    if (line[0] == ';' || line[0] == '#') {
        return 0;
    }
    char *cursor = line;
    // cursor is left on the text after the key field; *rest gets it.
    char *field = QARNCStrSepSkipEmpty(&cursor, "=");
    if (field == nullptr) {
        return 0;
    }
    if (rest != nullptr) {
        *rest = cursor;
    }
    // When scratch is given, it receives the trimmed key and the field keeps its spaces. Without
    // scratch, the field is trimmed in place.
    char *trimmed = scratch != nullptr ? scratch : field;
    if (QARNCStrTrimSpace(field, trimmed) < 0) {
        return 0;
    }
    return strcmp(trimmed, key) == 0 ? 1 : 0;
}

// True when text holds no CR or LF, so writing it keeps it on one line.
bool qarncKvTextIsOneLine(const char *text)
{
    return strpbrk(text, "\r\n") == nullptr;
}

// True when a key written at the start of a line would read back as the same key. It must be
// non-empty, must not start a comment, must hold no '=' or line break, and must have no outer
// spaces: " a" trims to 1 byte against 2, so it fails. Also false when the trim buffer cannot be
// allocated.
bool qarncKvKeyReadsBack(const char *key)
{
    if (key[0] == '\0' || key[0] == ';' || key[0] == '#' || strpbrk(key, "=\r\n") != nullptr) {
        return false;
    }
    size_t len = strlen(key);
    char *trimmed = static_cast<char *>(malloc(len + 1));
    if (trimmed == nullptr) {
        return false;
    }
    bool same = QARNCStrTrimSpace(key, trimmed) == static_cast<int>(len);
    free(trimmed);
    return same;
}

// True only when the conversions are exactly two %s, with %% passing as a literal. Any other
// conversion rejects the format at once, as does a trailing '%'. For example, "%s=%s\n" passes and
// "%s%%" fails.
bool qarncKvFormatTakesTwoStrings(const char *format)
{
    int strings = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        if (p[1] == '%') {
            ++p;
        } else if (p[1] == 's') {
            ++strings;
            ++p;
        } else {
            return false;
        }
    }
    return strings == 2;
}

// Closes a stream still open and unlinks the name while present is set, so an uncommitted rewrite
// leaves no file behind.
KvTemp::~KvTemp()
{
    if (fp != nullptr) {
        fclose(fp);  // NOLINT(cert-err33-c) an uncommitted temporary, removed next
    }
    if (present) {
        unlink(name);
    }
}

// Creates path.XXXXXX exclusively, with the six X replaced by letters and digits. While a name is
// taken (EEXIST) it tries again, up to 100 names; any other open error stops it at once. Returns 0
// with a write stream and present set, or VelmErrOpenFailed, which includes a path too long for
// temp->name.
int qarncKvTempOpen(KvTemp *temp, const char *path, mode_t mode)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int n = snprintf(temp->name, sizeof temp->name, "%s.XXXXXX", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp->name) {
        return VelmErrOpenFailed;
    }
    // n counts the whole name, so the six X are its last six characters.
    char *suffix = temp->name + n - 6;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        unsigned char random[6];
        // When getrandom cannot give six bytes without blocking, the clock, process id and attempt
        // number are mixed into them instead. O_EXCL still keeps a clash from opening an existing
        // file.
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            unsigned long v = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20)
                ^ static_cast<unsigned long>(attempt) * 2654435761u;
            for (unsigned char &r : random) {
                r = static_cast<unsigned char>(v);
                v = v * 6364136223846793005ul + 1442695040888963407ul;
                r ^= static_cast<unsigned char>(v >> 56);
            }
        }
        for (int i = 0; i < 6; ++i) {
            // Each byte picks one of the 62 characters by remainder.
            suffix[i] = letters[random[i] % (sizeof letters - 1)];
        }
        // A link already at the name makes this exclusive open fail with EEXIST, so another name
        // is tried.
        fd = open(temp->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return VelmErrOpenFailed;
    }
    // present marks the name as ours to unlink. It is cleared again when no stream can be made,
    // after the file is closed and removed.
    temp->present = true;
    temp->fp = fdopen(fd, "w");
    if (temp->fp == nullptr) {
        close(fd);
        unlink(temp->name);
        temp->present = false;
        return VelmErrOpenFailed;
    }
    return 0;
}

// Opens the existing file for reading and records its owner and permission bits for the commit,
// then opens the temporary private (0600) until the commit sets the final mode. A missing file
// gives no reader and a temporary made with 0666, subject to umask. Any other open failure gives
// VelmErrOpenFailed.
int qarncKvBeginRewrite(const char *path, KvRewrite *rw)
{
    struct stat st;
    int fd = QARNCFileOpenGuarded(path, O_RDONLY, 0, OpenRootLink, &st);
    if (fd < 0) {
        return errno == ENOENT ? qarncKvTempOpen(&rw->temp, path, 0666) : VelmErrOpenFailed;
    }
    rw->in.fd = fd;
    rw->owner.chown = true;
    rw->owner.uid = st.st_uid;
    rw->owner.gid = st.st_gid;
    rw->owner.chmod = true;
    // A set-user-id program planted under the name must not come back as
    // a set-user-id copy owned by its owner.
    rw->owner.mode = st.st_mode & 0777;
    return qarncKvTempOpen(&rw->temp, path, 0600);
}

// True when every used slot (non-null key) has a non-empty key, and key and value hold no line
// breaks, so each pair can be written as one line. A hash with no used slot passes.
bool qarncKvHashFitsLines(const SzHash *hash)
{
    for (int i = 0; i < hash->nSlots; ++i) {
        const SzHashSlot &s = hash->slot[i];
        if (s.key != nullptr
            && (s.key[0] == '\0' || !qarncKvTextIsOneLine(s.key) || !qarncKvTextIsOneLine(s.value))) {
            return false;
        }
    }
    return true;
}

namespace {

// Makes a rename in the directory of path last: 0, or -1.  A filesystem
// that cannot sync a directory (EINVAL) keeps its renames as it can.
int syncDirectoryOf(const char *path)
{
    char dir[4096];
    // The directory part is "." for a bare name and "/" for a name right under root; otherwise it
    // is all before the last slash, so "a/b/c.conf" gives "a/b".
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        strcpy(dir, ".");
    } else if (slash == path) {
        strcpy(dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - path);
        // A directory part of 4096 bytes or more does not fit dir.
        if (n >= sizeof dir) {
            return -1;
        }
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int rc = fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
    close(fd);
    return rc;
}

}  // namespace

// Flushes and fsyncs the temporary, sets owner and mode as owner asks, closes it and renames it
// over path, then syncs the directory. Returns 0 or a Velm error. A failure before the rename
// unlinks the temporary with errno kept. A failed directory sync gives VelmErrWriteFailed even
// though path already holds the new content.
int qarncKvTempCommit(KvTemp *temp, const char *path, const KvTempOwner &owner)
{
    int fd = fileno(temp->fp);
    int failed = 0;
    // The data reaches the disk before the rename, so the name never points at content not yet
    // written.
    if (fflush(temp->fp) != 0 || fsync(fd) != 0 || (owner.chown && fchown(fd, owner.uid, owner.gid) != 0)
        || (owner.chmod && fchmod(fd, owner.mode & 0777) != 0)) {
        failed = VelmErrWriteFailed;
    }
    // fp is cleared before fclose, so the destructor never closes it again, whatever fclose
    // returns.
    FILE *fp = temp->fp;
    temp->fp = nullptr;
    if (fclose(fp) != 0 && failed == 0) {
        failed = VelmErrWriteFailed;
    }
    if (failed == 0 && rename(temp->name, path) != 0) {
        failed = VelmErrRenameFailed;
    }
    // After the rename the temporary name is gone, so present is cleared and the destructor
    // unlinks nothing.
    if (failed == 0) {
        temp->present = false;
        return syncDirectoryOf(path) == 0 ? 0 : VelmErrWriteFailed;
    }
    // Keeps the failing step's errno across the unlink.
    int saved = errno;
    unlink(temp->name);
    temp->present = false;
    errno = saved;
    return failed;
}

// The read function qarncKvReadLine uses, an assignable pointer that starts as read.
ssize_t (*qarncKvRead)(int fd, void *buf, size_t count) = read;

// An fd below 0 means no descriptor was opened.
KvReader::~KvReader()
{
    if (fd >= 0) {
        close(fd);
    }
    free(line);
}

// Opens path read-only as a regular file into in->fd. Returns 0, VelmErrOpenFailed when stat or
// open fails, or VelmErrReadFailed for anything not a regular file. stat follows links, so a link
// to a regular file passes.
int qarncKvOpenRead(const char *path, KvReader *in)
{
    // Looked at before the open, so that nothing but a regular file is ever
    // opened (opening some devices acts), and again on the descriptor.
    struct stat st;
    if (stat(path, &st) != 0) {
        return VelmErrOpenFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        return VelmErrReadFailed;
    }
    // O_NONBLOCK keeps the open from waiting should the name have become a FIFO since the stat;
    // fstat then rejects it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return VelmErrOpenFailed;
    }
    // Stored before the check so the reader's destructor closes it on failure.
    in->fd = fd;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return VelmErrReadFailed;
    }
    return 0;
}

// Reads the next line into in->line, keeping its '\n' and adding a terminator, with in->len as its
// byte count. Returns 1 for a line, 0 at end of file with nothing read, or -1 with in->error set.
// Bytes past the line stay in chunk between pos and end for the next call, and a last line without
// '\n' is returned as it is.
int qarncKvReadLine(KvReader *in)
{
    in->len = 0;
    for (;;) {
        if (in->pos == in->end) {
            if (in->eof) {
                break;
            }
            // EINTR retries. A 0 read sets eof, and the next empty chunk then ends the loop.
            ssize_t n = qarncKvRead(in->fd, in->chunk, sizeof in->chunk);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                in->error = VelmErrReadFailed;
                return -1;
            }
            in->pos = 0;
            in->end = static_cast<size_t>(n);
            in->eof = n == 0;
            continue;
        }
        const char *from = in->chunk + in->pos;
        size_t avail = in->end - in->pos;
        const char *nl = static_cast<const char *>(memchr(from, '\n', avail));
        // take is the bytes up to and including the newline, or all that is buffered.
        size_t take = nl != nullptr ? static_cast<size_t>(nl - from) + 1 : avail;
        // The newline is left out of the limit: with 10 bytes held and 5 taken ending in '\n',
        // text is 14.
        size_t text = in->len + take - (nl != nullptr ? 1 : 0);
        if (text > kKvLineMax) {
            in->error = VelmErrBufferTooSmall;
            return -1;
        }
        // The buffer grows from 256, doubling until line, new bytes and terminator fit: len 200
        // and take 100 need 301, which gives 512.
        if (in->len + take + 1 > in->cap) {
            size_t want = in->cap < 256 ? 256 : in->cap;
            while (want < in->len + take + 1) {
                want *= 2;
            }
            char *grown = static_cast<char *>(realloc(in->line, want));
            if (grown == nullptr) {
                in->error = VelmErrReadFailed;
                return -1;
            }
            in->line = grown;
            in->cap = want;
        }
        memcpy(in->line + in->len, from, take);
        in->len += take;
        in->pos += take;
        if (nl != nullptr) {
            break;
        }
    }
    // Nothing read means end of file. A lone '\n' has len 1 and still counts as a line.
    if (in->len == 0) {
        return 0;
    }
    in->line[in->len] = '\0';
    return 1;
}

// Returns a buffer of at least size bytes, grown to at least 256 only when too small. On failure
// it returns null, and the old buffer stays owned.
char *KvScratch::Fit(size_t size)
{
    if (size > cap) {
        size_t want = size < 256 ? 256 : size;
        char *p = static_cast<char *>(realloc(buf, want));
        if (p == nullptr) {
            return nullptr;
        }
        buf = p;
        cap = want;
    }
    return buf;
}

KvScratch::~KvScratch()
{
    free(buf);
}

// Splits line into key and value in scratch and sets them in hash. Returns 0 also for a line that
// gives no pair, or VelmErrOutOfMemory.
int qarncKvStorePair(const char *line, SzList **scratch, SzHash **hash)
{
    QARNCSzListClear(*scratch);
    if (QARNCStrSepPair(line, scratch) != 0) {
        // Out of memory is a failure; anything else means "no pair".
        return QARNCErrGet() == VelmErrOutOfMemory ? VelmErrOutOfMemory : 0;
    }
    const char *key = QARNCSzListGet(*scratch, 0);
    const char *value = QARNCSzListGet(*scratch, 1);
    if (key == nullptr || value == nullptr || QARNCSzHashSetValue(hash, key, value) < 0) {
        return VelmErrOutOfMemory;
    }
    return 0;
}

// Loads pairs into hash line by line. Without a section, comment lines are skipped and every other
// line is offered. With a section, lines are passed over until the first header that matches it,
// and loading stops at the next line starting with '['.
int qarncKvLoadPairs(const char *path, const char *section, SzHash **hash)
{
    KvList pair(QARNCSzListAlloc(512));
    if (pair.list == nullptr) {
        return VelmErrOutOfMemory;
    }
    bool inside = section == nullptr;
    return qarncKvEachLine(path, [&](const KvReader &in) {
        if (section == nullptr && (in.line[0] == ';' || in.line[0] == '#')) {
            return 0;
        }
        // The header line itself is not stored, and once inside is set it stays set.
        if (!inside) {
            inside = QARNCFileLineIsSection(in.line, static_cast<int>(in.len)) == 1
                && QARNCFileMatchSection(in.line, static_cast<int>(in.len), section) == 1;
            return 0;
        }
        if (section != nullptr && in.line[0] == '[') {
            return kKvStop;
        }
        return qarncKvStorePair(in.line, &pair.list, hash);
    });
}

// One key's value read from the open file: one pass with two working
// buffers (the line and a copy of it that the key test may cut); the value
// is copied into the caller's buffer only at the end, so a value that does
// not fit leaves the buffer untouched.  The result of QARNCFileGetKeyValue,
// a failure recorded at the caller's site.
int qarncKvGetValue(KvReader *in, const char *key, char *buf, int size, int flags, QARNCLogSite site)
{
    // Bit 0 of flags keeps scanning and takes the value of the last matching line instead of the
    // first.
    const bool toTheEnd = (flags & 1) != 0;
    KvScratch copy;
    KvScratch kept;          // the value of an earlier match, when scanning on
    const char *value = nullptr;
    size_t resultLen = 0;    // value length + 1; 0: absent
    int err = qarncKvEachLineOf(in, [&](const KvReader &line) {
        // Each line is matched on a copy, because the key test and the value cut change it.
        char *work = copy.Fit(line.len + 1);
        if (work == nullptr) {
            return static_cast<int>(VelmErrOutOfMemory);
        }
        memcpy(work, line.line, line.len + 1);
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
        // rest still holds the line's '\n', which is cut before trimming.
        char *nl = strchr(rest, '\n');
        if (nl != nullptr) {
            *nl = '\0';
        }
        // A negative trim result is a failure already recorded.
        int n = QARNCStrTrimSpace(rest, nullptr);
        if (n < 0) {
            return kKvRecorded;
        }
        resultLen = static_cast<size_t>(n) + 1;
        // For the first match, value may point into copy, since the walk stops and nothing
        // overwrites it.
        if (!toTheEnd) {
            value = rest;
            return kKvStop;
        }
        // Scanning on, the next line overwrites copy, so the value is kept in a buffer of its own.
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
            QARNC_ERR_AT(site, err);
        }
        return -1;
    }
    // resultLen counts the terminator, so with a buffer the value "abc" needs a size of at least
    // 4. A null buffer skips this check, so the call returns the needed size.
    if (resultLen > 0x7fffffff || (buf != nullptr && resultLen > static_cast<size_t>(size < 0 ? 0 : size))) {
        QARNC_ERR_AT(site, VelmErrBufferTooSmall);
        return -1;
    }
    // An absent key records KeyNotFound but returns 0, not -1.
    if (resultLen == 0) {
        QARNC_ERR_AT(site, VelmErrKeyNotFound);
        return 0;
    }
    // The result is the value's length plus one.
    if (buf != nullptr) {
        memcpy(buf, value, resultLen);
    }
    return static_cast<int>(resultLen);
}
