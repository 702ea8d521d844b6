/*
 * Releases the locks of every table slot whose bit is in lockBits; a slot held several times only
 * loses one holder, and the last holder unlocks, closes and clears it, the result being -1 if any
 * of these steps failed.
 */
#include "qarnc_err.h"
#include "qarnc_lock.h"

#include <cstdio>
#include <sys/file.h>

int QARNCFileUnlock(uint32_t lockBits)
{
    int result = 0;
    // The table ends at the first slot whose bit is 0.
    for (FileLockSlot *slot = QARNCFileLockTableGet()->slot; slot->bit != 0; ++slot) {
        if (slot->stream == nullptr || (lockBits & slot->bit) == 0) {
            continue;
        }
        if (slot->refCount > 1) {
            slot->refCount--;
            continue;
        }
        if (flock(fileno(slot->stream), LOCK_UN) != 0) {
            QARNC_ERR(VelmErrUnlockFailed);
            result = -1;
        }
        if (fclose(slot->stream) != 0) {
            result = -1;
        }
        slot->stream = nullptr;
        slot->refCount = 0;
        slot->operation = 0;
    }
    return result;
}
