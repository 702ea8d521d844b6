#include "qarnc_err.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

// No lock: concurrent writers rely on append mode, one line per call.
// The line is buffered by stdio, so a full disk shows only when it is
// flushed: that, the sync and the close decide whether the line was kept.
// A log that cannot be synced at all (a pipe or a terminal) is no failure.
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
        fclose(fp);  // NOLINT(cert-err33-c) the write has failed already
        return -1;
    }
    bool kept = fflush(fp) == 0;
    if (kept && fsync(fileno(fp)) != 0 && errno != EINVAL) {
        kept = false;
    }
    if (fclose(fp) != 0) {
        kept = false;
    }
    if (!kept) {
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    return 0;
}
