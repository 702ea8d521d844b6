#include "cksum_internal.h"
#include "file_key_value_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"

// Picks lines by their path field, compared whole: a name is no pattern, so
// "zImage" never takes the line of "bzImage" or of "zImage.old".  The file
// comes with a patch: it is read through the key/value files' line reader,
// so that a line longer than any checksum line fails the search instead of
// taking memory, and a read that fails part-way (memory included) is never
// taken for the end of the file.
int QARNCCksumLinesFind(const char *checksumFile, const char *name, int flags, SzList **lines)
{
    if (checksumFile == nullptr || name == nullptr || name[0] == '\0' || lines == nullptr || *lines == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvReader in;
    if (int err = qarncKvOpenRead(checksumFile, &in); err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    int err = 0;
    int found = cksumLinesTake(&in, name, flags, lines, &err);
    if (found < 0 && err != 0) {
        QARNC_ERR(err);
    }
    return found;
}
