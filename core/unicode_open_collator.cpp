#include "qarnc_err.h"
#include "qarnc_string.h"

#include <atomic>
#include <unicode/ucol.h>
#include <unicode/udata.h>

namespace {

// Opened once and kept for the life of the process.
std::atomic<UCollator *> rootCollator{nullptr};

} // namespace

UCollator *QARNCUnicodeOpenCollator()
{
    UCollator *collator = rootCollator.load(std::memory_order_acquire);
    if (collator) {
        return collator;
    }
    // The collation data is linked into the program: ICU is not to look
    // for data files first, in a folder that the environment (ICU_DATA)
    // could name.
    UErrorCode status = U_ZERO_ERROR;
    udata_setFileAccess(UDATA_NO_FILES, &status);
    UCollator *opened = ucol_open("", &status);
    if (U_FAILURE(status) || !opened) {
        QARNC_ERR(VelmErrOpenFailed);
        return nullptr;
    }
    if (!rootCollator.compare_exchange_strong(collator, opened, std::memory_order_acq_rel)) {
        // Another thread was first; use its collator.
        ucol_close(opened);
        return collator;
    }
    return opened;
}
