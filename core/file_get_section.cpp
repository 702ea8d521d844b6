#include "qarnc_err.h"
#include "qarnc_section.h"
#include "file_key_value_internal.h"

// Loads the pairs of the first section named `section` into *hash (a later
// duplicate key replaces an earlier one).  The section ends at the next line
// that begins with '['.  Returns the hash's item count, also when the
// section is absent.
int QARNCFileGetSection(const char *path, const char *section, SzHash **hash)
{
    if (path == nullptr || section == nullptr || hash == nullptr || *hash == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int err = qarncKvLoadPairs(path, section, hash);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return (*hash)->nItem;
}
