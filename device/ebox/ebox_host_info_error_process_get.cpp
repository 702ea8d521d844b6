/*
 * Reads a chip's "error_handle" value. "no" gives *inError 0 and "yes" gives 1, both returning 1.
 * A missing value, or any other value, returns 0 with *inError 0, and an unexpected value is also
 * logged.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMEBoxHostInfoErrorProcessGet(EBoxUnitHandle *h, int *inError)
{
    if (h == nullptr || inError == nullptr) {
        return 0;
    }
    *inError = 0;
    char value[256];
    if (!VELMEBoxHostInfoValueGet("error_handle", h->infoPath, value, sizeof(value))) {
        return 0;
    }
    if (strcmp(value, "no") == 0) {
        return 1;
    }
    if (strcmp(value, "yes") == 0) {
        *inError = 1;
        return 1;
    }
    QARNC_LOG(LOG_ERR, "value of [%s] is [%s]. Not right", "error_handle", value);
    return 0;
}
