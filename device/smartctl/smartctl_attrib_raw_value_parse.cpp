#include "smartctl.h"
#include "qarnc_err.h"

#include <cstdio>
#include <syslog.h>

long long VELMSmartctlAttribRawValueParse(char *out, const unsigned char *entry)
{
    if (out == nullptr || entry == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid input !");
        return -1;
    }
    // Temperatures keep the current reading in the lowest raw byte; the
    // bytes above hold the minimum and maximum.
    if (entry[0] == 190 || entry[0] == 194) {
        int value = entry[5];
        snprintf(out, 16, "%d", value);
        return value;
    }
    long long value = 0;
    for (int i = 10; i >= 5; i--) {
        value = (value << 8) | entry[i];
    }
    snprintf(out, 16, "%lld", value);
    return value;
}
