/*
 * Reads key's value from the file at path through QARNCFileGetKeyValue and compares it
 * case-insensitively with expected. It returns 1 on a match, and 0 on a mismatch, bad parameters
 * or a failed lookup (logged at debug level). It returns defaultValue when the lookup returns 0.
 */
#include "qarnc_err.h"
#include "qarnc_key_value.h"

#include <strings.h>
#include <syslog.h>

int QARNCFileCheckKeyValue(const char *path, const char *key, const char *expected, int defaultValue)
{
    if (path == nullptr || key == nullptr || expected == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    char value[512];
    int n = QARNCFileGetKeyValue(path, key, value, sizeof value, 0);
    if (n < 0) {
        QARNC_LOG(LOG_DEBUG, "QARNCFileGetKeyValue(%s) failed" QARNC_ERR_FMT, key, QARNC_ERR_ARGS);
        return 0;
    }
    if (n == 0) {
        return defaultValue;
    }
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}
