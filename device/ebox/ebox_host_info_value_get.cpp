/*
 * Reads one key's value from an information file; only a reader result above 1 counts as a value
 * found.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_internal.h"
#include "qarnc_key_value.h"

int VELMEBoxHostInfoValueGet(const char *key, const char *path, char *buf, int size)
{
    if (key == nullptr || path == nullptr || buf == nullptr || size <= 0) {
        return 0;
    }
    return QARNCFileGetKeyValue(path, key, buf, size, 0) > 1 ? 1 : 0;
}
