// The priority guard: storage web handlers of an HA appliance run the
// guarded HA calls with raised CPU and I/O priority and OOM protection.
#include "ha.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char kStorageCgi[] = "velmscgi_VELM.Storage.CGI.";
constexpr const char kCoreStorage[] = "velmscgi_VELM.Core.Storage.";

}  // namespace

int HACheckIfChangePriority()
{
    if (HAIsRunning() == 0) {
        return 0;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(getpid()));
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        HA_ERROR("Failed to open %s", path);
        return 0;
    }
    // The arguments are separated by zero bytes; only the leading bytes of
    // the program name are compared.
    char cmdline[1024] = {};
    if (QARNCProcFgets(cmdline, sizeof(cmdline), fp) == nullptr) {
        HA_ERROR("Failed to get cmdline");
        fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
        return 0;
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (memcmp(cmdline, kStorageCgi, sizeof(kStorageCgi) - 1) == 0) {
        return 1;
    }
    return memcmp(cmdline, kCoreStorage, sizeof(kCoreStorage) - 1) == 0 ? 1 : 0;
}

void HAPriorityGuardOpen(HAPriorityGuard *guard)
{
    guard->nice = 0;
    guard->ioprio = 0;
    guard->oomScoreAdj = HA_PRIORITY_UNSET;
    guard->oomAdj = HA_PRIORITY_UNSET;
    guard->open = 0;
    if (HACheckIfChangePriority() != 0 &&
        HAGetPriority(&guard->nice, &guard->ioprio, &guard->oomScoreAdj, &guard->oomAdj) != 0) {
        HASetPriority(-15, 0x2000, -900, -13);
        guard->open = 1;
    }
}

void HAPriorityGuardClose(HAPriorityGuard *guard)
{
    if (guard->open) {
        HASetPriority(guard->nice, guard->ioprio, guard->oomScoreAdj, guard->oomAdj);
        guard->open = 0;
    }
}
