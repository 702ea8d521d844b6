// Core library: the records, flags, error numbers and functions that the
// rest of the system shares.  Failing functions record what went wrong in
// the calling thread's ErrorRecord and return -1, 0 or NULL; callers log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>

#include "qarnc_fd.h"

// ---------------------------------------------------------------------------
// Error record and error log
// ---------------------------------------------------------------------------

enum VelmErr : int {
    VelmErrNone = 0x0000,
    VelmErrBufferTooSmall = 0x0100,
    VelmErrOutOfMemory = 0x0200,
    VelmErrLockBusy = 0x0400,
    VelmErrUnlockFailed = 0x0500,
    VelmErrNoSuchFile = 0x0700,
    VelmErrAlreadyExists = 0x0800,
    VelmErrOpenFailed = 0x0900,
    VelmErrReadFailed = 0x0A00,
    VelmErrWriteFailed = 0x0B00,
    VelmErrBadParameter = 0x0D00,
    VelmErrKeyNotFound = 0x2000,
    VelmErrSectionNotFound = 0x2200,
    VelmErrSeekFailed = 0x2600,
    VelmErrStatFailed = 0x2700,
    VelmErrRenameFailed = 0x2800,
    VelmErrOperationFailed = 0x2A00,
    VelmErrParseFailed = 0x2B00,
    VelmErrNotSupported = 0x2D00,
    VelmErrEmptyPath = 0x3100,
    VelmErrBadSamplePos = 0x3200,
    VelmErrChecksumMismatch = 0x3800,
    VelmErrMkdirFailed = 0x3C00,
    VelmErrBadFormat = 0x4000,
    VelmErrDeviceIoctl = 0x6C00,
    VelmErrUnicode = 0x8000,
    VelmErrSystemCall = 0x8100,
    VelmErrVolumeInfo = 0x8300,
    VelmErrForkFailed = 0x9700,
    VelmErrNotDirectory = 0xA100,
    VelmErrJoinTooLong = 0xBF00,
    VelmErrUnknownInterface = 0xD900,
    VelmErrCloseFailed = 0xE300,
    VelmErrBadVolumeTable = 0xF100,
};

// One per thread, zero at thread start; overwritten by every failure and
// never reset by a success.  `file` points at a string of static lifetime.
struct ErrorRecord {
    int code;
    const char *file;
    int line;
};

void QARNCErrSet(int code, const char *file, int line);
int QARNCErrGet();
const char *QARNCErrGetFile();
int QARNCErrGetLine();

// Appends `text` and a newline to the file at `path`, flushed and synced.
int QARNCErrorLogSet(const char *path, const char *text);

// Records `code` with the name of the source file (not its build path) and
// the line of the failure site.
#define QARNC_ERR(code) QARNCErrSet((code), __FILE_NAME__, __LINE__)

// ---------------------------------------------------------------------------
// Log lines that say where they come from
// ---------------------------------------------------------------------------

// The place of a log line: the name of the source file (not its build path)
// and the line, as "%s:%d" and its two arguments.
#define QARNC_SITE_FMT "%s:%d"
#define QARNC_SITE_ARGS __FILE_NAME__, __LINE__

// syslog with the place of the call in front of the message:
//   QARNC_LOG(LOG_ERR, "fail to open %s", path)  logs  "name.cpp:42 fail to open /x".
// The format must be a literal (literals and macros that expand to them), so
// that it is checked against the arguments like any printf format.
#define QARNC_LOG(priority, format, ...) \
    syslog((priority), QARNC_SITE_FMT " " format, QARNC_SITE_ARGS __VA_OPT__(, ) __VA_ARGS__)

// The prefix and suffix with which callers log a failure of a library call:
//   QARNC_LOG(LOG_ERR, "text" QARNC_ERR_FMT, ..., QARNC_ERR_ARGS);
#define QARNC_ERR_FMT " [0x%04X %s:%d]"
#define QARNC_ERR_ARGS QARNCErrGet(), QARNCErrGetFile(), QARNCErrGetLine()

// ---------------------------------------------------------------------------
// String list (SzList)
// ---------------------------------------------------------------------------

// One heap block: this header, the item pointers growing upward right behind
// it, and the copied strings growing downward from the block end.  Each item
// costs 8 bytes of pointer plus its string with terminator; removing an item
// gives back only the pointer, the string bytes come back when the block is
// next doubled.  Items stay valid until the block is replaced, cleared or
// freed.  Functions that insert take the caller's pointer by reference,
// because a full block is replaced by one twice as large.
enum SzListType : int {
    SzListUnsorted = 0,
    SzListSorted = 1,      // kept sorted by strcmp
    SzListCaseSorted = 16, // kept sorted by QARNCUnicodeUtf8StrCaseCmp
};

// QARNCSzListOr: build the union in a new list and leave both inputs alone.
#define SzListOrNewList 0x1000

struct SzList {
    int cbTotal;   // size of the whole block, at least 512
    int nItem;     // number of items
    int cbFree;    // bytes between the item array and the string area
    int type;      // SzListType
    char *pStrTop; // lowest byte of the string area
    char *pEmpty;  // the block's last byte, always NUL: what gap items point to
    char *item[];  // nItem pointers, in list order
};

// A new empty unsorted list of max(size, 512) bytes; NULL with 0x0200.
SzList *QARNCSzListAlloc(int size);
void QARNCSzListFree(SzList *list);
// Empties the list and gives back all its bytes; the type is kept.
void QARNCSzListClear(SzList *list);
// The item at index (a gap reads as ""); NULL with 0x0D00 when out of range.
char *QARNCSzListGet(const SzList *list, int index);
// Copies str in at index (sorted lists choose the place themselves, in front
// of an equal item); an index beyond the end fills the indexes between with
// gap items.  Returns the index used, or -1.  A case-sorted list refuses a
// string that cannot be compared (not UTF-8) rather than misplace it.
int QARNCSzListInsert(SzList **list, int index, const char *str);
int QARNCSzListPush(SzList **list, const char *str);
int QARNCSzListPushHead(SzList **list, const char *str);
// Take an item out; its string stays readable until the block is replaced,
// cleared or freed.  NULL with 0x0D00 when there is no such item.
char *QARNCSzListRemove(SzList *list, int index);
char *QARNCSzListRemoveHead(SzList *list);
char *QARNCSzListRemoveTail(SzList *list);
// Index of an item equal to str (strcmp), or -1.  Binary search on a sorted
// list, linear (passing gaps) on an unsorted one; a case-sorted list is
// refused with 0x0D00.
int QARNCSzListFind(const SzList *list, const char *str);
// The same with QARNCUnicodeUtf8StrCaseCmp; a strcmp-sorted list is refused.
int QARNCSzListCaseFind(const SzList *list, const char *str);
// Searches items low..high: the index of an equal item, else the bitwise
// complement of the insertion point (high -1 gives -1).  A failed
// case-insensitive comparison ends the search with the complement of the
// current low.  Bad arguments: 0x0D00 and -1.
int QARNCSzListBinarySearch(const SzList *list, int high, int low, const char *str, int caseInsensitive);
// Replaces the block by one twice as large with the items copied compactly
// and frees the old one; NULL with 0x0200 leaves the old list untouched.
SzList *QARNCSzListExpand(SzList *list);
// Removes the gap items, keeping the order; returns how many, or -1.
int QARNCSzListCompact(SzList *list);
// An unsorted list is sorted (gaps dropped) by the given type; a list that
// already has a type only takes the new type.  Types other than the three
// SzListType values are refused with 0x0D00.
void QARNCSzListSort(SzList *list, int type);
// Joins the items with sep into buf (size bytes with the terminator); the
// joined length, or -1 (0xBF00 when it does not fit, 0x0D00 bad arguments).
int QARNCSzListDump2Str(const SzList *list, const char *sep, char *buf, int size);
// Set union of A and B.  flags 0: in place in A (its gaps dropped; the
// caller's pointer follows a moved block), returns A.  SzListOrNewList: a new
// list, A and B unchanged.  NULL on failure (0x0D00 for bad arguments or two
// different sorted types).
SzList *QARNCSzListOr(SzList **a, const SzList *b, int flags);

// (end: String list (SzList))

// ---------------------------------------------------------------------------
// Strings and Unicode
// ---------------------------------------------------------------------------

struct UCollator;

// Trimming: leading and trailing tab, line feed, carriage return and space,
// then one pair of surrounding double quotes.  The result goes to dst (which
// must hold strlen(src) + 1 bytes) or, when dst is NULL or src, in place (src
// must then be writable).  A dst inside the source text is refused.  Returns
// the new length, or -1.
int QARNCStrTrimSpace(const char *src, char *dst);
// The same with the characters of set (NULL: " \t\n\r") and no quote rule.
int QARNCStrTrim(const char *src, char *dst, const char *set);
// The next non-empty token of *cursor (strsep), or NULL.
char *QARNCStrSepSkipEmpty(char **cursor, const char *delim);
// Appends the non-empty tokens of str to the list; their count, or -1.
int QARNCStrTok(const char *str, const char *delim, SzList **list);
// Appends every token of str, empty ones included; their count, or -1.
int QARNCStrSep(const char *str, const char *delim, SzList **list);
// Appends the trimmed key (text before the first '=') and the trimmed value;
// 0, or -1 (0x0D00 without '=' or with an empty key).
int QARNCStrSepPair(const char *str, SzList **list);
// ASCII lower-casing into dst (dstSize bytes), or in place when dst is NULL;
// returns the lowered text, or NULL.  The second argument is not used.
char *QARNCStrCaseLower(const char *src, int unused, char *dst, int dstSize);
// Replaces the first occurrence of oldText by newText, into dst (size bytes)
// or in place when dst is NULL or src (size is then the capacity of src).
// 1 replaced, 0 not found, -1 on failure (0x0100 when the result would not fit).
int QARNCStrReplace(const char *src, const char *oldText, const char *newText, char *dst, int size);
// The process's root-locale collator, opened on first use; NULL with 0x0900.
UCollator *QARNCUnicodeOpenCollator();
// -1, 0 or 1 as a sorts before, equal to or after b ignoring case (both are
// upper-cased, then collated); -2 on failure, e.g. 0x8000 for text that is
// not UTF-8.
int QARNCUnicodeUtf8StrCaseCmp(const char *a, const char *b);
// Upper-cases src into *buf (capacity code units, malloc'ed: it is grown
// with realloc when too small, the caller's pointer updated).  The length, or -1.
int QARNCUnicodeUtf16StrUpper(const char16_t *src, char16_t **buf, int capacity);
// Upper-cases UTF-8 text into dst.  Returns the byte length of the result
// even when it does not fit, in which case dst is left empty; size 0 asks
// only for the length.  -1 on failure.
int QARNCUnicodeUtf8StrUpper(const char *src, char *dst, int size);
// Prints the build banner (with the build year) to standard output.
void QARNCBannerPrint();

// (end: Strings and Unicode)

// ---------------------------------------------------------------------------
// Key/value files
// ---------------------------------------------------------------------------

// Key/value files: lines "key=value"; a line whose first character is ';'
// or '#' is a comment; the key is the first non-empty text between '='
// signs, the value the rest of the line; both are compared and returned
// trimmed of blanks and of one pair of double quotes.  A key line without
// '=' or with nothing after it reads as absent.  Duplicate keys: the first
// line counts; the writer replaces the first and drops the others.

// Copies key's value into buf (size bytes) and returns its length + 1;
// 0 with 0x2000 when absent; -1 on failure (0x0100 when it does not fit,
// buf then untouched).  buf NULL with size 0 asks for the length only.
// flags bit 0: the last matching line counts instead of the first.
int QARNCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);
// Writes key (replacing its line or appending one) through a temporary file
// and rename, keeping owner, group and mode; 1, or -1.  format takes key
// and value as two "%s" (NULL: "%s=%s\n").  An empty key, a key or value
// with a line break, and a key that would not read back as itself (one with
// '=', a leading ';' or '#', or surrounding blanks or double quotes) are
// refused with 0x0D00.
int QARNCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);
// 1 when key's value equals expected ignoring ASCII case, 0 when it differs
// or on failure, defaultValue when the key is absent.
int QARNCFileCheckKeyValue(const char *path, const char *key, const char *expected, int defaultValue);
// 1 when line is no comment and its key equals key; 0 otherwise.  Cuts line
// at '=' (pass a copy).
int QARNCFileLineKeyMatch(char *line, const char *key);

// (end: Key/value files)

// ---------------------------------------------------------------------------
// String hash (SzHash)
// ---------------------------------------------------------------------------

// A string-to-string hash in one heap block: this header, nSlots slots
// (open addressing, linear probing) and behind them a string pool of cbStr
// bytes that grows upward from pNext.  A slot is empty when both pointers
// are NULL, live when key is set, removed when key is NULL but value is
// still set.  Functions that may rebuild the block take it by reference.
struct SzHashSlot {
    char *key;
    char *value;
};

struct SzHash {
    int cbStr;        // size of the string pool
    int cbFree;       // pool bytes not yet used
    int nSlots;
    int nItem;        // live pairs
    char *pNext;      // next free pool byte
    SzHashSlot slot[];
};

// 31 slots and a pool of max(cbStr, 512) bytes; NULL with 0x0200.
SzHash *QARNCSzHashAlloc(int cbStr);
// A zeroed hash of nSlots slots and a cbStr-byte pool; NULL with 0x0200.
SzHash *QARNCSzHashAllocator(int nSlots, int cbStr);
void QARNCSzHashFree(SzHash *hash);
// The value of key, or NULL; valid until the next change of the hash.
char *QARNCSzHashGetValue(const SzHash *hash, const char *key);
// Inserts or replaces; may rebuild the block and update *hash.  The slot
// index, or -1 (the caller's hash then unchanged).
int QARNCSzHashSetValue(SzHash **hash, const char *key, const char *value);
// Marks the slot removed and returns the old value pointer; NULL if absent.
char *QARNCSzHashRemoveKey(SzHash *hash, const char *key);
// Appends every live key in slot order to *list, or with list NULL only
// counts them; the count, or -1.
int QARNCSzHashEnumKey(const SzHash *hash, SzList **list);
// (end: String hash (SzHash))

// ---------------------------------------------------------------------------
// Sections and key sets of key/value files
// ---------------------------------------------------------------------------

// Sections: a header line "[name]" begins with '[' and its last character
// other than white space is ']'; the section runs to the next line that
// begins with '['.  Pair lines split at the first '=' (QARNCStrSepPair).
// Write formats take key then value as two "%s" and end the line
// (NULL: "%s=%s\n").  Lists and hashes are allocated and freed by the
// caller and passed by reference where an insert may move them.

#include <cstdio>

// 1 when line (len bytes) is a section header, else 0.
int QARNCFileLineIsSection(const char *line, int len);
// 1 and the header's name copied into buf when it is shorter than size.
int QARNCFileSectionNameGet(const char *line, int len, char *buf, int size);
// 1 when line is "[name]" followed only by white space; 0 otherwise; -1
// with 0x0D00 for a NULL line or name.
int QARNCFileMatchSection(const char *line, int len, const char *name);
// Appends every section name of the file; the list's item count, or -1.
int QARNCFileEnumSection(const char *path, SzList **list);
// Loads the pairs of the first section so named; the hash's item count
// (also when the section is absent), or -1.
int QARNCFileGetSection(const char *path, const char *section, SzHash **hash);
// Copies key's value in that section into buf (cut at size); 0, or -1
// (0x2200 section absent or empty, 0x2000 key absent).
int QARNCFileGetSectionValue(const char *path, const char *section, const char *key, char *buf, int size);
// Loads every pair of the file (comments skipped, the last duplicate wins);
// the hash's item count, or -1.
int QARNCFileGetPair(const char *path, SzHash **hash);
// Loads lines split at any of the separator characters: all of them (the
// last duplicate wins) or, with wanted keys, just those (the first wins,
// reading stops when all are found); the hash's item count, or -1.
int QARNCFileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators);
// Rewrites the file through a temporary file and rename: drops the lines of
// the keys in remove, replaces those of the keys in set, appends the rest of
// set.  Keys are taken out of the hashes as they are used.  The number of
// lines dropped or replaced plus keys appended, or -1.
int QARNCFileSetKeys(const char *path, SzHash *set, SzHash *remove, const char *format);
// Replaces the file's content by the pairs of hash (through a temporary
// file and rename); 0, or -1.
int QARNCFileSetPair(const char *path, const SzHash *hash, const char *format);
// Writes "[section]" (when given) and one formatted line per live pair in
// slot order; 0, or -1.  Keys and values must each fit on one line.
int QARNCSzHash2File(FILE *fp, const char *section, const SzHash *hash, const char *format);
// 1 when format holds "%s", '=', "%s" and a newline in this order (NULL is
// valid); 0 with 0x4000.
int QARNCFileCheckFormat(const char *format);

// (end: Sections and key sets of key/value files)

// ---------------------------------------------------------------------------
// File and directory tests, listing and touch
// ---------------------------------------------------------------------------

// Bits of the directory listing and of the text test.
enum FileMatchFlags : int {
    MatchPrefix = 0x02,        // the text begins with the pattern
    MatchSuffix = 0x04,        // the text ends with it (before its last newline)
    EnumDirs = 0x40,           // list directories
    EnumFiles = 0x80,          // list regular files
    MatchIgnoreCase = 0x400,   // compare the upper-cased forms
};

// 1 when path is a regular file (a link to one counts), else 0.
int QARNCFileIsRegular(const char *path);
// 1 when the absolute path (not "/") is a directory, 0 otherwise.
int QARNCFileCheckDir(const char *path);
// 0 when path is a regular file or was created empty (never through a
// link), -1 otherwise.
int QARNCFileTouch(const char *path);
// 1 when path is a regular file owned by root with one link and not a
// symbolic link: the only kind of marker file under /tmp whose existence is
// believed.
int QARNCFileIsTrustedMarker(const char *path);
// Frees a fixed name in a world-writable directory for root's own use:
// anything at path other than root's own entry of `kind` (S_IFDIR or S_IFREG;
// owned by root, not writable by group or others, not a link, a file with one
// link) is renamed, never followed, entered or deleted, to a fresh name
// "<dir>/.foreign-<name>.<16 hex digits>" beside it.  Returns 0 when the name
// is free or root's own, 1 when something was moved (its new name in movedTo),
// -1 with the error record set.
int QARNCFileMoveAsideForeign(const char *path, mode_t kind, char *movedTo, size_t size);
// QARNCFileMoveAsideForeign for a path relative to an open directory (or
// AT_FDCWD); movedTo then holds the new name relative to it.
int QARNCFileMoveAsideForeignAt(int dirfd, const char *path, mode_t kind, char *movedTo, size_t size);
// Opens name in the open directory dirfd only when it is root's own entry of
// `kind` (as QARNCFileMoveAsideForeign judges it, on the opened descriptor);
// never follows a link, never opens anything else.  The descriptor
// (O_RDONLY, close-on-exec), or -1 with 0x0900 and errno: ENOENT absent,
// ELOOP a link, ENOTDIR or EINVAL another kind, EPERM not root's own.
int QARNCFileOpenRootsAt(int dirfd, const char *name, mode_t kind);
// Opens the directory at the absolute path without following a link in any
// component: from "/" one component after another, each opened as a
// directory that is no link.  The descriptor (O_RDONLY, close-on-exec), or
// -1 with errno: ELOOP a component is a link, ENOTDIR or ENOENT, and EINVAL
// (0x0D00) for an empty or relative path or a "." or ".." component; the
// others with 0x0900.
int QARNCFileOpenDirNoFollow(const char *path);
// Removes the entry name (no '/') of the open directory dirfd and, when it is
// a directory, everything below it, through descriptors: links are removed,
// never followed, and a directory renamed meanwhile is emptied where it now
// is.  No depth is too deep: it holds three descriptors at the most and
// memory for the names on the way down.  A directory goes by its name only
// while the name still holds it, and the walk goes up from a directory only
// into the one it came down from: a directory moved out of the tree
// meanwhile stops it (EBUSY) before anything outside is touched.  0 (also
// when absent, or when the emptied directory left the name), or -1 with the
// error record and errno of the first entry that would not go.
int QARNCFileRemoveTreeAt(int dirfd, const char *name);
// Removes everything inside the open directory fd (which stays open), as
// QARNCFileRemoveTreeAt removes what is below a directory.  0 (also when
// the directory itself was removed meanwhile), or -1 with the error record
// and errno.
int QARNCFileEmptyDir(int fd);
// Copies the regular file src (relative to srcDir) to dst (relative to
// dstDir) as a new file of mode `mode` (0: the source's permission bits,
// without set-id bits): an entry at dst is removed first and
// the copy created exclusively, never through a link; synced before it
// counts.  0, or -1 with the error record and errno of the step that failed
// (the partial copy is removed).
int QARNCFileCopyAt(int srcDir, const char *src, int dstDir, const char *dst, mode_t mode);
// QARNCFileCopyAt from an open regular file (read from its start): the
// bytes copied are those of the file the caller opened and judged.
int QARNCFileCopyFdAt(int in, int dstDir, const char *dst, mode_t mode);
// How many names below its top a tree that QARNCFileCopyTreeAt copies may
// reach: a copy holds two descriptors for each level.
#define QARNC_TREE_COPY_DEPTH_MAX 128
// Copies the entry src (relative to srcDir, its last component never
// followed) to the new name dst (no '/') of dstDir as entries of the
// program's own: a regular file, a link (made again with its target text,
// never followed) or a directory with everything below it, without
// recursion.  Every file is created afresh (mode (mode & 0755) | 0600),
// every directory made (0700 while it is filled, then (mode & 0755) |
// 0700), so never a set-id bit.  The source is walked first, bounded and
// following no link: a tree with an entry more than
// QARNC_TREE_COPY_DEPTH_MAX names below src (ENAMETOOLONG, 0x0D00), or with
// a FIFO, device or socket (EINVAL, 0x0900), fails before anything is
// written.  A file's copy is read from the descriptor that was checked and
// holds the length the file had when it was opened: a source whose size,
// mtime or ctime changed while it was copied fails with EBUSY, one that
// ends early with EIO (0x0A00).  Nothing is synced: the caller syncs the
// destination's filesystem once its whole work is written.  0; -1 with the
// error record (0x0900 a source that cannot be opened or is of a kind not
// copied, 0x0A00 a read, 0x0B00 an entry that cannot be made or written)
// and errno of the copy's failure, nothing left at dst; -2 likewise when
// what the copy made could not be removed again (the partial copy stays at
// dst).
int QARNCFileCopyTreeAt(int srcDir, const char *src, int dstDir, const char *dst);
// Flags of QARNCFileClaimForRoot.
enum FileClaimFlags : int {
    ClaimRemoveForeign = 1,   // another user's file, link or FIFO is unlinked instead of moved aside
    ClaimFresh = 2,           // root's own file is replaced by a new empty one too
};
// Makes a fixed name in a world-writable directory hold root's own entry of
// `kind` (as QARNCFileMoveAsideForeign judges it): root's own is kept (with
// ClaimFresh a file is removed and made again); anything else is moved aside
// with QARNCFileMoveAsideForeign (logged in one line with where it went), or
// with ClaimRemoveForeign unlinked when it is no directory; then root's new
// entry is made exclusively, never through a link: an empty file of mode 0644
// or a directory of mode 0755, whatever the umask.  Returns 1 when it made
// the entry, 0 when root's own was kept, -1 with the error record set (also
// 0x2D00 in a process that does not run as root).
int QARNCFileClaimForRoot(const char *path, mode_t kind, int flags);
// Puts len bytes of data at path as a new file of the process's own (mode
// 0644 whatever the umask): written to "<path>.XXXXXX", made exclusively,
// and renamed onto path, so nothing that stood there is written into or
// followed (a directory is moved aside as QARNCFileClaimForRoot does).  0,
// or -1 with the error record set (the temporary is removed).
int QARNCFileReplaceWith(const char *path, const void *data, size_t len);
// Puts size bytes of data at name (no '/') in the open directory dirFd as a
// new file of mode `mode` (whatever the umask): written to a fresh
// ".<name>.<16 hex digits>" beside it (made exclusively, never through a
// link), synced, renamed onto name (an entry there, a link among them, is
// replaced, never followed or written into), and the directory synced.  0,
// or -1 with the error record and errno of the step that failed; a failure
// before the rename leaves what stood at name as it was and removes the
// temporary.
int QARNCFileWriteReplacingAt(int dirFd, const char *name, const void *data, size_t size, mode_t mode);
// What QARNCFileOpenGuarded does with a symbolic link at the path.
enum FileOpenLinkRule : int {
    OpenNoLink = 0,     // refused
    OpenRootLink = 1,   // followed when it (and every link it leads to) is owned by root
};
// Opens path, which may lie where other users can plant files (/tmp), with
// open's flags (O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC added; O_CREAT creates
// a missing file exclusively), and keeps it only when it is a regular file
// with one link.  Returns the descriptor and fills *st (when given); -1 with
// 0x0900 and errno: ENOENT absent, ELOOP a link refused, EMLINK more than
// one link, EINVAL not a regular file, or open's own.
int QARNCFileOpenGuarded(const char *path, int flags, mode_t mode, int linkRule, struct stat *st);
// Appends the names (not paths) of the entries of dir that are directories
// (EnumDirs) or regular files (EnumFiles; neither bit: both), links followed,
// and, with a pattern, that QARNCFileLineMatch accepts; readdir order.
// Returns the list's item count, -1 on failure.
int QARNCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags);
// 1 when text holds pattern (MatchPrefix: at its start; MatchSuffix: at its
// end, before its last newline; MatchIgnoreCase: upper-cased); 0 otherwise,
// also for text that begins with ';' or '#' and on failure.
int QARNCFileLineMatch(const char *text, const char *pattern, int flags);
// Appends every line of the file (pieces of at most 1023 characters with
// their newline); 0 at the end of the file, -1 on failure.
int QARNCFileReadLines(const char *path, SzList **list);

// (end: File and directory tests, listing and touch)

// ---------------------------------------------------------------------------
// System feature switches
// ---------------------------------------------------------------------------

// 1 when the model's information file gives key the value "yes" (any case;
// a value of more than four characters is no); no cache.
int QARNCConfKeyIsYes(const char *key);

// Named switches of the model's information file, each read once per
// process (a failed reading counts as no).  Exactly "yes": ali_orx,
// supportuart2; "yes" in any case: the others; velmbios one of "kvmx64",
// "nextkvmx64" or "kvmcloud".
int QARNCConfIsAliOrx();
int QARNCConfIsPlugnest();
int QARNCConfSupportRaid();
int QARNCSupportDiskCompatibility();
int QARNCSupportOwnDriveAbility();
int QARNCSupportBlockM2Sata();
int QARNCSupportRootOnIsolatedDisk();
int QARNCSupportDiskStatusDebug();
int QARNCSupportMultipath();
int QARNCSupportNvme();
int QARNCSupportSas();
int QARNCSupportUart2();
int QARNCIsVirtualPlatform();
// "support_dual_head" of the model's file, kept across processes in the
// markers "/tmp/.dualhead" and "/tmp/.not.dualhead" (and for this process).
int QARNCConfSupportDualHead();
// "runsystemdr" of the running system's file, kept only in the markers
// "/tmp/.systemdr.running" and "/tmp/.systemdr.not.running".
int QARNCConfSystemdrRunning();

// Sets the serial line of fd to 9600 baud, 8N1, no flow control, raw input;
// 0, or -1 for a negative descriptor.
int QARNCSerialLineSetup(int fd);

// (end: System feature switches)

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

// Advisory flock locks on the shared lock files under "/run/velmsdk/lock".
// The bits of a FileLockId word name the locks; the low four bits of a
// request carry the flock operation (LOCK_SH 1, LOCK_EX 2, LOCK_NB 4).
// The table is per thread: two threads of one process exclude each other
// like two processes do.  Locks nest within a thread by reference count.

#include <cstdio>

enum FileLockId : uint32_t {
    LockVelminfo = 0x800,
    LockPw = 0x10,
    LockGr = 0x20,
    LockRc = 0x80,
    LockHost = 0x100,
    LockSmb = 0x40,
    LockExports = 0x200,
    LockNw = 0x400,
    LockApple = 0x1000,
    LockSnmp = 0x2000,
    LockWin = 0x4000,
    LockTapebkp = 0x8000,
    LockConnect = 0x10000,
    LockUsbidmap = 0x20000,
    LockDuseruid = 0x40000,
    LockDusergid = 0x80000,
    LockFstab = 0x100000,
    LockHotswap = 0x200000,
    LockSpace = 0x400000,
    LockTtys1 = 0x800000,
    LockSrvmgr = 0x1000000,
    LockVelmmount = 0x2000000,
    LockLunbkptask = 0x4000000,
    LockLunbkpEnv = 0x8000000,
    LockPkg = 0x10000000,
    LockFtpCurrlog = 0x20000000,
    LockSshdRefernce = 0x40000000,
    LockSftpCurrlog = 0x80000000,
};

// The low bits of a QARNCFileLock request that carry the flock operation.
#define QARNC_FILE_LOCK_OP_MASK 0xFu

#define QARNC_FILE_LOCK_DIR "/run/velmsdk/lock"

// One lock file.  `stream` is open while this thread holds the lock;
// `operation` is the flock operation of the first successful flock.
struct FileLockSlot {
    FILE *stream;
    const char *path;
    uint32_t bit;
    int refCount;
    int operation;
};

enum { FileLockCount = 28 };

// The lock files in the order in which they are taken, then an end slot
// {no stream, "", bit 0}.
struct FileLockTable {
    FileLockSlot slot[FileLockCount + 1];
};

FileLockTable *QARNCFileLockTableGet();
// Creates every lock file that is not a regular file yet (mode 0444).
int QARNCFileLockCheckDir();
// Takes all locks named in `lockBits` or none, with the flock operation of
// its low four bits.  timeoutSec -1: no limit; 0: one try; otherwise tries
// every 50 ms for that many seconds.
int QARNCFileLock(uint32_t lockBits, int timeoutSec);
// Drops one reference of each named lock that this thread holds.
int QARNCFileUnlock(uint32_t lockBits);
// Closes every open lock stream of this thread and zeroes the counts,
// without unlocking (a forked child forgets its parent's locks this way).
int QARNCFileLockTableCloseAll();
// Locks any one file by path (created 0644 when missing); 1 when locked, 0
// on failure.  *fd holds the descriptor on every path after the open, also
// on failure; the caller closes it (QARNCFileUnlockByFile or close).
int QARNCFileLockTimeByFile(const char *path, int exclusive, int timeoutSec, int *fd);
int QARNCFileUnlockByFile(int fd);

// (end: Lock files)

// ---------------------------------------------------------------------------
// Credential switch
// ---------------------------------------------------------------------------

// Switching a root process to the identity of a user: supplementary groups,
// then group and user ids.  Permanent (keepSaved false: real, effective and
// saved ids) or effective-only (keepSaved true: root can be regained).
// Failures are logged at LOG_AUTH|LOG_ERR; the error record is not used.

struct passwd;

bool InitGroupsOf(const char *name, gid_t gid);
bool SetEffectiveIds(uid_t uid, gid_t gid);
bool IsEffectiveSwitchGroup(uid_t uid, gid_t gid);
bool ResetCredentialsImpl(bool keepSaved, const struct passwd *entry);
bool ResetCredentialsByNameImpl(const char *name, bool keepSaved);
// Switches to the owner of the file at path (stat when follow, else lstat),
// with the owner's primary group from the user database.
bool ResetCredentialsByExecutableImpl(const char *path, bool follow);
// The guarded forms first regain effective root and refuse when they cannot.
bool ResetCredentials(bool keepSaved, const struct passwd *entry);
bool ResetCredentialsByName(const char *name, bool keepSaved);
bool ResetCredentialsByExecutable(const char *path, bool follow);

// The standard-string forms of the name and executable switches are
// declared in reset_credentials_str.h.

// (end: Credential switch)

// ---------------------------------------------------------------------------
// Running commands
// ---------------------------------------------------------------------------

// Running programs without a shell.  The fork step prepares the child
// according to a ProcForkFlags word; the bits act in the child in this
// order: priority, environment, lock files, standard streams, descriptors,
// detach, session, directory.

enum ProcForkFlags : int {
    ForkStdioNull = 0x01,        // standard input, output and error on "/dev/null"
    ForkCloseLockFiles = 0x02,   // close the lock files of the lock table
    ForkCloseAllFds = 0x04,      // the lock files and every descriptor from 3 up
    ForkKeepPathOnly = 0x08,     // environment cleared except PATH
    ForkChdirRoot = 0x10,        // working directory "/"
    ForkSetsid = 0x20,           // a new session
    ForkDetach = 0x40,           // double fork; the caller waits only for the middle child
    ForkResetPriority = 0x80,    // nice value 0
    ExecAsFileOwner = 0x100,     // (QARNCExecl) permanently switch to the executable's owner before exec
    ForkKeepHeldFd = 0x200,      // the descriptor named by QARNCProcHeldFdSet stays open across the exec
    ForkChdirChildDir = 0x400,   // working directory: the one named by QARNCProcChildDirSet (over ForkChdirRoot)
};

// The one descriptor that the children started with ForkKeepHeldFd keep
// across their exec (a lock that must outlive the caller while they work);
// every other child, and every child of a process that set none (-1),
// starts without it when it is close-on-exec.  Returns the one it replaces.
int QARNCProcHeldFdSet(int fd);
int QARNCProcHeldFdGet();
// The directory, by an open descriptor, in which the children started with
// ForkChdirChildDir (or the popen mode letter 'd') run: a child works in a
// directory without its caller ever leaving its own.  -1: none (such a
// child then stays where its caller is).  Returns the one it replaces.
int QARNCProcChildDirSet(int fd);
int QARNCProcChildDirGet();

// The flags of QARNCExec and most direct callers.
constexpr int ExecDefaultFlags = ForkStdioNull | ForkCloseLockFiles | ForkKeepPathOnly | ForkChdirRoot |
                                 ForkSetsid | ForkResetPriority;
// ExecDefaultFlags for a child that keeps the caller's working directory:
// commands whose operands are named relative to it.
constexpr int ExecInPlaceFlags = ExecDefaultFlags & ~ForkChdirRoot;

// Mode letters of the popen functions, in any order: exactly one of 'r'
// (read the child's standard output) and 'w' (write its standard input);
// with 'r', 'E' carries standard error instead and 'B' both; 'e' keeps the
// caller's end close-on-exec; 'p' runs the child with the credentials of the
// executable's owner.
enum PopenMode : char {
    PopenRead = 'r',
    PopenWrite = 'w',
    PopenStderrOnly = 'E',
    PopenStdoutStderr = 'B',
    PopenCloexec = 'e',
    PopenFileOwner = 'p',
    PopenChildDir = 'd',   // the child runs in the directory of QARNCProcChildDirSet
};

// One open stream of the popen functions, in the process-wide list.
struct PopenRecord {
    FILE *stream;
    int pid;
    PopenRecord *next;
};

// Runs path with the arguments up to the first NULL and waits: the exit
// status 0-255 (255 when the program could not be run), 0 with ForkDetach
// once the middle child is gone, -1 with 0x2A00 when the child was not
// started, cannot be waited for or was ended by a signal.
int QARNCExecl(const char *path, int flags, ...);
// QARNCExecl with ExecDefaultFlags; unneeded arguments are NULL.
int QARNCExec(const char *path, const char *arg1, const char *arg2, const char *arg3, const char *arg4);
// Standard streams on "/dev/null"; wait non-zero: the exit status or -1;
// wait zero: started detached, 0 or -1.
int QARNCExecv(const char *path, char *const argv[], int wait);
// Parent: the child's pid (with ForkDetach 1 once the middle child exited
// well, else -1); child: 0; -1 with 0x9700 when fork fails.
int QARNCProcForkFlags(int flags);
// fork with the child's standard streams on "/dev/null".
int QARNCProcFork();
// A stream joined to the program by a pipe; the arguments end with NULL.
FILE *QARNCPopen(const char *path, const char *mode, ...);
FILE *QARNCPopenArgv(const char *path, const char *mode, char *const argv[]);
// Closes a stream of the popen functions and waits for its child: the raw
// wait status, or -1.
int QARNCPclose(FILE *stream);

// (end: Running commands)

// ---------------------------------------------------------------------------
// Process queries and interrupted-call retries
// ---------------------------------------------------------------------------

#include <cstdio>

// 1 when a process with this pid exists (also one of another user).
int QARNCProcIsPidAlive(pid_t pid);
// The number a pid file begins with; -1 when it cannot be opened, 0 when it
// holds no number.
int QARNCProcPidFileRead(const char *path);
// Sends signo to the process of the pid file; 0 or -1.
int QARNCProcSignalByPidFile(const char *path, int signo);
int QARNCProcIsAliveByPidFile(const char *path);
// 1 unless the process's cgroup says it runs in a container (or cannot be read).
int QARNCProcIsOutsideContainer(pid_t pid);
// fgets, read and write, retried while a signal interrupts them (three tries);
// errno is left as it was on entry.
char *QARNCProcFgets(char *buf, int size, FILE *stream);
ssize_t QARNCProcRead(int fd, void *buf, size_t len);
ssize_t QARNCProcWrite(int fd, const void *buf, size_t len);
// Sleeps us microseconds to a deadline on the monotonic clock, so that no
// number of signals stretches the wait.  After each signal that interrupts
// it, stop (when given) may end the wait at once: 1; otherwise 0 once the
// time is up.  errno is left as it was on entry.
int QARNCProcSleepUs(long long us, bool (*stop)());
// Processes whose command line (or, failing that, stat line) contains name;
// on the host, processes inside containers are left out.  Without pids: 1 at
// the first one found, else 0.  With pids: stores up to capacity pids and
// returns how many.  -1 on failure.
int QARNCProcPs(const char *name, int *pids, int capacity);
// 1 when QARNCProcPs finds a process of that name.
int QARNCProcIsProcAlive(const char *name);

// (end: Process queries and interrupted-call retries)

// ---------------------------------------------------------------------------
// Directory checksum verification
// ---------------------------------------------------------------------------

// The 4-byte sample of a file for its checksum line.  *position is -1 to
// take a random offset (the writer) or the stored position, which is the
// offset plus the size (the reader).  Gives the size, the offset used and
// the sum; devices, FIFOs and empty files give fixed values of their kind.
// Returns 0 or a VelmErr number (the error record is not set).
int QARNCCksumSample(const char *path, int64_t *position, int64_t *sum, int64_t *size);
// Verifies dir against its "checksum.velm": every listed file lies inside
// dir and has the listed crc and size ("/usr/bin/cksum -o 3") and sample;
// an optional trailer holds the totals.  0 when the directory is good, else
// the VelmErr number (the error record is not set).
int QARNCCksumCheckDir(const char *dir);
// Checks the one file that a checksum line lists inside dir, as
// QARNCCksumCheckDir checks each entry; 0 or the VelmErr number.
int QARNCCksumCheckEntry(const char *dir, const char *line);

// Flags of QARNCCksumLinesFind.
enum CksumLineFlags : int {
    CksumLineIgnoreCase = 1,   // compare the path field with name ignoring ASCII case
    CksumLineDirectory = 2,    // also take the paths below name ("name/...")
};
// Appends to *lines (without their line ends) the lines of a checksum file
// whose path field equals name; the trailer never matches.  The number of
// lines taken (0 when none), or -1 (0x0D00, 0x0900, 0x0A00 for a file that
// is not regular or cannot be read to its end, memory included, 0x0100 for
// a line longer than a key/value line may be, 0x0200).
int QARNCCksumLinesFind(const char *checksumFile, const char *name, int flags, SzList **lines);

// (end: Directory checksum verification)
