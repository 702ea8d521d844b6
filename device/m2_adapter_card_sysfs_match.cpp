/*
 * Reads the first whitespace-separated word of a sysfs file, at most 31 characters. It gives 1
 * when that word begins with expected, else 0; a missing file gives 0 without a log entry.
 */
#include "m2.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMM2AdapterCardSysfsMatch(const char *path, const char *expected)
{
    if (path == nullptr || expected == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameters");
        return 0;
    }
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return 0;
    }
    char word[32];
    int got = fscanf(fp, "%31s", word);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (got != 1) {
        return 0;
    }
    return strncmp(word, expected, strlen(expected)) == 0 ? 1 : 0;
}
