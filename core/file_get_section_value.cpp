#include "qarnc_err.h"
#include "qarnc_hash.h"
#include "qarnc_section.h"

#include <cstdio>
#include <syslog.h>

static int invalidArgument(int line, const char *condition)
{
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE_NAME__, line, condition, 0);
    QARNC_ERR(VelmErrBadParameter);
    return -1;
}

// Copies the value of key in the first section named `section` into buf
// (cut at size); 0, or -1 (0x2200 for an absent or empty section, 0x2000
// for an absent key).
int QARNCFileGetSectionValue(const char *path, const char *section, const char *key, char *buf, int size)
{
    if (path == nullptr) {
        return invalidArgument(__LINE__, "((void *)0) != szFile");
    }
    if (section == nullptr) {
        return invalidArgument(__LINE__, "((void *)0) != szSection");
    }
    if (key == nullptr) {
        return invalidArgument(__LINE__, "((void *)0) != szKey");
    }
    if (buf == nullptr) {
        return invalidArgument(__LINE__, "((void *)0) != szValue");
    }
    if (size <= 0) {
        return invalidArgument(__LINE__, "0 < cbValue");
    }
    SzHash *hash = QARNCSzHashAlloc(1024);
    if (hash == nullptr) {
        return -1;
    }
    int result = 0;
    const char *value = nullptr;
    if (QARNCFileGetSection(path, section, &hash) <= 0) {
        QARNC_ERR(VelmErrSectionNotFound);
        result = -1;
    } else if ((value = QARNCSzHashGetValue(hash, key)) == nullptr) {
        QARNC_ERR(VelmErrKeyNotFound);
        result = -1;
    } else {
        snprintf(buf, static_cast<size_t>(size), "%s", value);
    }
    QARNCSzHashFree(hash);
    return result;
}
