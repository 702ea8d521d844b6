#include "qarnc_err.h"
#include "qarnc_lock.h"

#include <cstdio>

// Closing without flock(LOCK_UN): in a forked child the parent's locks stay
// with the parent, whose open file descriptions are untouched.
int QARNCFileLockTableCloseAll()
{
    int result = 0;
    for (FileLockSlot *slot = QARNCFileLockTableGet()->slot; slot->bit != 0; ++slot) {
        if (slot->stream != nullptr) {
            if (fclose(slot->stream) != 0) {
                QARNC_ERR(VelmErrCloseFailed);
                result = -1;
            }
            slot->stream = nullptr;
        }
        slot->refCount = 0;
    }
    return result;
}
