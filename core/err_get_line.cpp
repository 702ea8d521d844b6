/*
 * Returns the line number that QARNCErrSet last recorded on the calling thread.
 */
#include "err_record.h"

int QARNCErrGetLine()
{
    return qarncErrorRecord.line;
}
