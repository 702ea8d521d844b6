// The lock files of the core library.  The sources of the libraries that
// implement or use the topic include it; qarnc.h, with every topic, is for the
// tests and the fuzz harnesses.
#pragma once

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

// Advisory flock locks on the shared lock files under "/run/velmsdk/lock".
// The bits of a FileLockId word name the locks; the low four bits of a
// request carry the flock operation (LOCK_SH 1, LOCK_EX 2, LOCK_NB 4).
// The table is per thread: two threads of one process exclude each other
// like two processes do.  Locks nest within a thread by reference count.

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
