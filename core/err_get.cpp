/*
 * Returns the error code that QARNCErrSet last recorded on the calling thread.
 */
#include "err_record.h"

int QARNCErrGet()
{
    return qarncErrorRecord.code;
}
