/*
 * Returns the file pointer that QARNCErrSet stored for this thread, not a copy.
 */
#include "err_record.h"

const char *QARNCErrGetFile()
{
    return qarncErrorRecord.file;
}
