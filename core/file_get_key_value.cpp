/*
 * Opens the file by path as a regular file and reads one key's value through qarncKvGetValue.
 */
#include "qarnc_err.h"
#include "qarnc_key_value.h"
#include "file_key_value_internal.h"


int QARNCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags)
{
    // A null buf is allowed only with size 0, which asks just for the needed size.
    if (flags < 0 || path == nullptr || key == nullptr || (buf == nullptr && size != 0)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvReader in;
    int err = qarncKvOpenRead(path, &in);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return qarncKvGetValue(&in, key, buf, size, flags, QARNC_HERE);
}
