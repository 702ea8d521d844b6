#include "qarnc.h"

#include <cstdio>
#include <unistd.h>

// No lock: concurrent writers rely on append mode, one line per call.
int QARNCErrorLogSet(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    FILE *fp = fopen(path, "a+");
    if (fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    if (fprintf(fp, "%s", text) < 0 || fputs("\n", fp) == EOF) {
        QARNC_ERR(VelmErrWriteFailed);
        fclose(fp);
        return -1;
    }
    fflush(fp);
    fsync(fileno(fp));
    fclose(fp);
    return 0;
}
