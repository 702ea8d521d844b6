#include "qarnc.h"

#include <atomic>
#include <unicode/ucol.h>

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
    UErrorCode status = U_ZERO_ERROR;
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
