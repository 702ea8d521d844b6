#include "qarnc_proc.h"

#include <cstdio>
#include <cstring>

// A process in a container has the container engine in its cgroup path.
int QARNCProcIsOutsideContainer(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/cgroup", static_cast<int>(pid));
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return 0;
    }
    char line[1024];
    char *got = fgets(line, sizeof(line), fp);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (got == nullptr) {
        return 0;
    }
    return strstr(line, "docker") == nullptr ? 1 : 0;
}
