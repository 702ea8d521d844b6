/*
 * Reads a pid as the first unsigned number of a file: -1 when the file cannot be opened, 0 when it
 * holds no number.
 */
#include "qarnc_proc.h"

#include <cstdio>

int QARNCProcPidFileRead(const char *path)
{
    if (path == nullptr) {
        return -1;
    }
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return -1;
    }
    unsigned int pid = 0;
    int got = fscanf(fp, "%u\n", &pid);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    return got == 1 ? static_cast<int>(pid) : 0;
}
