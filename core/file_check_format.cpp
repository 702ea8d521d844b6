#include "qarnc_err.h"
#include "qarnc_section.h"

#include <cstring>

// "%s", then '=', then "%s", then a newline, in that order.
int QARNCFileCheckFormat(const char *format)
{
    if (format == nullptr) {
        return 1;
    }
    const char *p = strstr(format, "%s");
    if (p != nullptr) {
        p = strchr(p + 2, '=');
    }
    if (p != nullptr) {
        p = strstr(p + 1, "%s");
    }
    if (p != nullptr) {
        p = strchr(p + 2, '\n');
    }
    if (p == nullptr) {
        QARNC_ERR(VelmErrBadFormat);
        return 0;
    }
    return 1;
}
