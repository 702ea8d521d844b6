/*
 * Defines the zero-initialised per-thread error record and stores the code, file pointer and line
 * into it.
 */
#include "err_record.h"

thread_local ErrorRecord qarncErrorRecord{};

void QARNCErrSet(int code, const char *file, int line)
{
    qarncErrorRecord.code = code;
    qarncErrorRecord.file = file;
    qarncErrorRecord.line = line;
}
