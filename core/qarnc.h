// Core library: the records, flags, error numbers and functions that the
// rest of the system shares.  Failing functions record what went wrong in
// the calling thread's ErrorRecord and return -1, 0 or NULL; callers log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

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

// The prefix and suffix with which callers log a failure of a library call:
//   syslog(LOG_ERR, "%s:%d text" QARNC_ERR_FMT, __FILE_NAME__, __LINE__, ..., QARNC_ERR_ARGS);
#define QARNC_ERR_FMT " [0x%04X %s:%d]"
#define QARNC_ERR_ARGS QARNCErrGet(), QARNCErrGetFile(), QARNCErrGetLine()

// ---------------------------------------------------------------------------
// String list (SzList)
// ---------------------------------------------------------------------------

// (end: String list (SzList))

// ---------------------------------------------------------------------------
// Strings and Unicode
// ---------------------------------------------------------------------------

// (end: Strings and Unicode)

// ---------------------------------------------------------------------------
// Key/value files
// ---------------------------------------------------------------------------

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
// (end: String hash (SzHash))

// ---------------------------------------------------------------------------
// Sections and key sets of key/value files
// ---------------------------------------------------------------------------

// (end: Sections and key sets of key/value files)

// ---------------------------------------------------------------------------
// File and directory tests, listing and touch
// ---------------------------------------------------------------------------

// (end: File and directory tests, listing and touch)

// ---------------------------------------------------------------------------
// System feature switches
// ---------------------------------------------------------------------------

// (end: System feature switches)

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

// (end: Lock files)

// ---------------------------------------------------------------------------
// Credential switch
// ---------------------------------------------------------------------------

// (end: Credential switch)

// ---------------------------------------------------------------------------
// Running commands
// ---------------------------------------------------------------------------

// (end: Running commands)

// ---------------------------------------------------------------------------
// Process queries and interrupted-call retries
// ---------------------------------------------------------------------------

// (end: Process queries and interrupted-call retries)

// ---------------------------------------------------------------------------
// Directory checksum verification
// ---------------------------------------------------------------------------

// (end: Directory checksum verification)
