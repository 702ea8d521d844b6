/*
 * Reads a line with fgets, retried up to three times while a signal interrupts it, with errno left
 * as on entry.
 */
#include "qarnc_err.h"
#include "qarnc_proc.h"
#include "proc_retry_internal.h"

char *QARNCProcFgets(char *buf, int size, FILE *stream)
{
    if (buf == nullptr || size <= 0 || stream == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    return qarnc_proc::retryInterrupted([&] { return fgets(buf, size, stream); },
                                        [](char *got) { return got == nullptr; });
}
