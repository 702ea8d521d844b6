#include "cksum_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"

// A file the caller opened and judged (a program of a patch, which then
// runs from that very descriptor) checked against its own line: the bytes
// vouched for are the bytes of the descriptor, whatever stands at its name.
int QARNCCksumCheckEntryFd(int fd, const char *line)
{
    if (fd < 0 || line == nullptr) {
        return VelmErrBadParameter;
    }
    CksumTotals totals;
    return cksumCheckOpenEntry(fd, line, totals);
}
