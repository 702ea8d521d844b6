// Helpers shared by the readers and writers of key/value files.  Failing
// helpers return the VelmErr code and leave recording it to the public
// function, so that the record names that function's source file.
#pragma once
#include "qarnc_err.h"
#include "qarnc_hash.h"
#include "qarnc_list.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

// The key test of a line, on a line the caller owns: comment lines never
// match; otherwise the first non-empty '='-field, trimmed, is compared with
// key.  The line is cut like strsep does.  *rest (when given) receives the
// text behind the '=' that ended the key field, or NULL when no '=' did.
// The field is trimmed into scratch (strlen(field) + 1 bytes), or in place
// when scratch is NULL.  1 match, 0 none.
int qarncKvMatchKey(char *line, const char *key, char **rest, char *scratch);

// Text that a writer may put into a line: no carriage return or line feed.
bool qarncKvTextIsOneLine(const char *text);
// A key that a writer may put into a line: one that the readers find again
// under the same name.  Not empty, on one line, no '=' (the line's first
// '=' ends the key), no leading ';' or '#' (a comment), and nothing that the
// readers trim away (surrounding blanks or double quotes).
bool qarncKvKeyReadsBack(const char *key);
// A line format that printf may safely be given exactly two strings for:
// two "%s" conversions and no other conversion than "%%".
bool qarncKvFormatTakesTwoStrings(const char *format);
// fprintf of one key and its value with a line format that
// qarncKvFormatTakesTwoStrings accepted: the writers' one call with a format
// that is no literal.
int qarncKvPrintPair(FILE *fp, const char *format, const char *key, const char *value);

// The temporary file "<path>.XXXXXX" through which a key/value file is
// rewritten.  Created exclusively without following a symbolic link, with
// `mode` (the umask applies).  The destructor closes and removes it unless
// it was committed.
struct KvTemp {
    char name[4096];
    FILE *fp = nullptr;
    bool present = false;   // the name still exists on disk
    KvTemp() { name[0] = '\0'; }
    ~KvTemp();
    KvTemp(const KvTemp &) = delete;
    KvTemp &operator=(const KvTemp &) = delete;
};

// 0, or 0x0900.
int qarncKvTempOpen(KvTemp *temp, const char *path, mode_t mode);

// What the committed file gets besides the content.
struct KvTempOwner {
    bool chown = false;
    uid_t uid = 0;
    gid_t gid = 0;
    bool chmod = false;
    mode_t mode = 0;
};

// Every live pair of the hash can be written as one line: a non-empty key,
// and neither key nor value with a line break.
bool qarncKvHashFitsLines(const SzHash *hash);

// The longest line text (without its newline) that a key/value file may
// hold.  No key/value file of the appliance comes near it; a longer line
// (a planted or broken file) fails the read instead of taking the memory.
constexpr size_t kKvLineMax = size_t{1024} * 1024;

// The read that the readers and the rewrite call; tests replace it to make
// a read fail part-way.
extern ssize_t (*qarncKvRead)(int fd, void *buf, size_t count);

// A key/value file open for reading, taken line by line.  Lines keep their
// newline and may hold NUL bytes; `line` is NUL-terminated behind `len`.
struct KvReader {
    int fd = -1;
    char *line = nullptr;
    size_t len = 0;
    int error = 0;      // after a failed qarncKvReadLine
    size_t cap = 0;
    size_t pos = 0, end = 0;
    bool eof = false;
    char chunk[8192];
    KvReader() = default;
    ~KvReader();
    KvReader(const KvReader &) = delete;
    KvReader &operator=(const KvReader &) = delete;
};

// Opens path for reading without blocking (a FIFO must not stall the
// caller) and only when it is a regular file.  0, or 0x0900 (cannot be
// opened) or 0x0A00 (not a regular file).
int qarncKvOpenRead(const char *path, KvReader *in);
// The next line: 1 a line, 0 the end of the file, -1 a failure with
// in->error set: 0x0A00 for a read error of any kind (memory included),
// 0x0100 for a line longer than kKvLineMax.  A failure is never the end.
int qarncKvReadLine(KvReader *in);

// What a line callback of qarncKvEachLine returns besides 0 (go on) and a
// VelmErr code (stop: failed, the caller records the code).
constexpr int kKvStop = 1;        // stop: the caller has what it wanted
constexpr int kKvRecorded = -1;   // stop: failed, the error record is set

// Hands each line of the open file (none when in->fd is not open) to
// line(*in) until the end of the file or until line returns other than 0.
// 0 (also after kKvStop), kKvRecorded, or the VelmErr code of line or of a
// failed read.
template <typename LineFn>
int qarncKvEachLineOf(KvReader *in, LineFn &&line)
{
    int got = 0;
    while (in->fd >= 0 && (got = qarncKvReadLine(in)) > 0) {
        int rc = line(*in);
        if (rc != 0) {
            return rc == kKvStop ? 0 : rc;
        }
    }
    return got < 0 ? in->error : 0;
}

// qarncKvEachLineOf over the file at path, opened by qarncKvOpenRead: 0,
// kKvRecorded, or the VelmErr code of the open, a read or line.
template <typename LineFn>
int qarncKvEachLine(const char *path, LineFn &&line)
{
    KvReader in;
    int err = qarncKvOpenRead(path, &in);
    return err != 0 ? err : qarncKvEachLineOf(&in, line);
}

// One key's value from the open file, as QARNCFileGetKeyValue returns it;
// a failure is recorded at site, the caller's place.
int qarncKvGetValue(KvReader *in, const char *key, char *buf, int size, int flags, QARNCLogSite site);

// One rewrite of a key/value file: the old file (not open when it does not
// exist), what the new content keeps of it, and the temporary file.
struct KvRewrite {
    KvReader in;
    KvTempOwner owner;
    KvTemp temp;
};

// Opens the old file for reading, notes its owner, group and mode, and opens
// the temporary file (mode 0600 when the file exists, else the default
// mode).  The old file must be a regular file with one link; a symbolic
// link is followed only when root owns it.  The set-id and sticky bits are
// never carried over.  0, or 0x0900 (refused, unreadable, no temporary
// file).
int qarncKvBeginRewrite(const char *path, KvRewrite *rw);

// Flushes and syncs the temporary file, gives it owner and mode, closes it,
// renames it onto path and syncs the directory, so that a power cut keeps
// either file whole.  0, or 0x0B00 (flush, sync, owner, mode, close,
// directory sync) or 0x2800 (rename, errno kept); on failure before the
// rename the temporary file is removed.
int qarncKvTempCommit(KvTemp *temp, const char *path, const KvTempOwner &owner);

// One whole rewrite of path: qarncKvBeginRewrite, then write(rw) puts the
// new content into rw.temp (0, kKvRecorded or a VelmErr code), then
// qarncKvTempCommit.  0, kKvRecorded, or the VelmErr code of the step that
// failed, with errno as that step left it.
template <typename WriteFn>
int qarncKvRewrite(const char *path, WriteFn &&write)
{
    int err = 0;
    int e = 0;
    {
        KvRewrite rw;
        err = qarncKvBeginRewrite(path, &rw);
        if (err == 0) {
            err = write(rw);
        }
        if (err == 0) {
            err = qarncKvTempCommit(&rw.temp, path, rw.owner);
        }
        e = errno;
    }
    errno = e;
    return err;
}

// A growable scratch buffer; Fit() returns NULL when malloc fails.
struct KvScratch {
    char *buf = nullptr;
    size_t cap = 0;
    char *Fit(size_t size);
    ~KvScratch();
};


// Frees a string list on scope exit.
struct KvList {
    SzList *list = nullptr;
    explicit KvList(SzList *l) : list(l) {}
    ~KvList() { QARNCSzListFree(list); }
    KvList(const KvList &) = delete;
    KvList &operator=(const KvList &) = delete;
};

// Splits line into key and value (as QARNCStrSepPair does, through the
// scratch list) and stores the pair in *hash.  A line that is no pair is
// skipped.  0, or 0x0200.
int qarncKvStorePair(const char *line, SzList **scratch, SzHash **hash);

// Stores the pairs of the file's lines in *hash (a later duplicate key
// replaces an earlier one): with section NULL those of every line but
// comments, else those of the first section of that name, up to the next
// line that begins with '['.  0, or the VelmErr code.
int qarncKvLoadPairs(const char *path, const char *section, SzHash **hash);
