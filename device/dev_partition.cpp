#include "dev.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

// The disk name ends at the first "p" and the digits behind it are the
// partition, so a "p" inside a disk name (loop1) splits it there too.
int VELMDevPartition(const char *szDevPartName, char *szDevName, int cbDevName)
{
    const char *failed = nullptr;
    if (szDevPartName == nullptr) {
        failed = "((void *)0) != szDevPartName";
    } else if (szDevName == nullptr) {
        failed = "((void *)0) != szDevName";
    } else if (cbDevName <= 0) {
        failed = "0 < cbDevName";
    }
    if (failed != nullptr) {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", failed, 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    const char *name = szDevPartName;
    if (strncmp(name, "/dev", 4) == 0 && name[4] == '/') {
        name += 5;
    }
    char format[32];
    snprintf(format, sizeof(format), "%%%d[^p]p%%d", cbDevName - 1);
    memset(szDevName, 0, static_cast<size_t>(cbDevName));
    int partition = -1;
    // The width is the caller's buffer size, so the format is built here and
    // is no literal; it takes exactly the two arguments given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int scanned = cbDevName > 1 ? sscanf(name, format, szDevName, &partition) : (name[0] == '\0' ? EOF : 0);
#pragma GCC diagnostic pop
    if (scanned == EOF) {
        QARNC_LOG(LOG_ERR, "Failed to scanf partition number from %s", szDevPartName);
        return -1;
    }
    return scanned == 2 ? partition : 0;
}
