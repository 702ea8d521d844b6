#include "cksum_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"

// One listed file checked on its own, as the directory verification checks
// each of its entries (a program of a patch is vouched for by its own line).
int QARNCCksumCheckEntry(const char *dir, const char *line)
{
    if (dir == nullptr || dir[0] == '\0') {
        return VelmErrEmptyPath;
    }
    if (line == nullptr) {
        return VelmErrBadParameter;
    }
    CksumTotals totals;
    return cksumCheckEntry(dir, line, totals);
}
