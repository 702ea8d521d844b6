#include "qarnc_err.h"
#include "qarnc_lock.h"
#include "file_lock_internal.h"

#include <cstdio>
#include <sys/file.h>

using qarnc_lock::Try;

// Locks are taken in table order in every call, so two callers that want
// overlapping sets cannot deadlock on each other with blocking operations.
int QARNCFileLock(uint32_t lockBits, int timeoutSec)
{
    const int operation = static_cast<int>(lockBits & QARNC_FILE_LOCK_OP_MASK);
    const uint32_t wanted = lockBits & ~QARNC_FILE_LOCK_OP_MASK;
    if (!qarnc_lock::isLockOperation(operation)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    FileLockTable *table = QARNCFileLockTableGet();
    if (QARNCFileLockCheckDir() != 0) {
        return -1;
    }

    auto pass = [&]() -> Try {
        uint32_t taken = 0;
        for (FileLockSlot *slot = table->slot; slot->bit != 0; ++slot) {
            if ((wanted & slot->bit) == 0) {
                continue;
            }
            if (slot->stream != nullptr) {
                slot->refCount++;
                taken |= slot->bit;
                // A shared lock cannot stand in for an exclusive one, and
                // upgrading it in place would let another holder in between.
                if ((slot->operation & LOCK_SH) != 0 && (operation & LOCK_EX) != 0) {
                    QARNCFileUnlock(taken);
                    return Try::Abort;
                }
                continue;
            }
            FILE *fp = fopen(slot->path, "re");
            if (fp == nullptr) {
                continue;   // not held; the pass fails and is tried again
            }
            slot->stream = fp;
            slot->refCount = 1;
            taken |= slot->bit;
            if (flock(fileno(fp), operation) != 0) {
                QARNCFileUnlock(taken);
                return Try::Again;
            }
            slot->operation = operation;
        }
        if (taken == wanted) {
            return Try::Done;
        }
        QARNCFileUnlock(taken);
        return Try::Again;
    };

    if (qarnc_lock::retryUntil(timeoutSec, pass)) {
        return 0;
    }
    QARNC_ERR(VelmErrLockBusy);
    return -1;
}
