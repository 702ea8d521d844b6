#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_list.h"

#include <cstdio>

// Lines longer than the 1024-byte piece arrive as several items.
int QARNCFileReadLines(const char *path, SzList **list)
{
    if (path == nullptr || list == nullptr || *list == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    char piece[1024];
    while (fgets(piece, sizeof(piece), fp) != nullptr) {
        if (QARNCSzListPush(list, piece) < 0) {
            fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
            return -1;
        }
    }
    bool complete = feof(fp) && !ferror(fp);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (!complete) {
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    return 0;
}
