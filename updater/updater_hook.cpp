// The hook tables and their runner: `updater -k pre` and `updater -k post`.
// Each hook runs in a child of its own, so that nothing it does in memory can
// reach the runner; the hooks report only through syslog and their status.
#include "qarnc_err.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"
#include "updt_hook.h"
#include "updt_settings.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

const HookTable gHookTable = {
    .pre =
        {
            {0, PrepareXQCUpgrade, HookKindHard},
            {0, UpdateRemoteHandleAisLegacy, HookKindHard},
            {0, UpdateRemoteHandleAis, HookKindHard},
            {0, CopyHAInfoHdRemote, HookKindHard},
            {23722, UpdateVelmPKIVaultKey, HookKindSoft},
            {25000, SyncKPTISetting, HookKindHard},
            {0, nullptr, 0},
            {0, nullptr, 0},
        },
    .post =
        {
            {0, RollbackXQCUpgradePrepare, HookKindHard},
            {0, nullptr, 0},
        },
};

unsigned UPDTHookBuildNumber()
{
    char buf[16] = {0};
    if (QARNCFileGetKeyValue(UPDT_SYSTEM_VERSION_FILE, "buildnumber", buf, sizeof(buf), 0) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get buildnum from %s", UPDT_SYSTEM_VERSION_FILE);
        return 0;
    }
    // The leading decimal digits; a number too large for the limits counts
    // as the largest build, above every limit.
    unsigned long long build = 0;
    for (const char *p = buf; *p >= '0' && *p <= '9'; ++p) {
        build = build * 10 + static_cast<unsigned>(*p - '0');
        if (build > UINT_MAX) {
            return UINT_MAX;
        }
    }
    return static_cast<unsigned>(build);
}

int UPDTHookRunAction(HookAction action)
{
    if (action == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    pid_t pid = QARNCProcFork();
    if (pid < 0) {
        QARNC_LOG(LOG_ERR, "fork failed");
        return -1;
    }
    if (pid == 0) {
        // No exit handlers and no buffered output of the parent's: the
        // child ends here, whatever the action left behind.
        _exit(action());
    }
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        QARNC_LOG(LOG_ERR, "failed to wait for hook process %d, errno=%m", static_cast<int>(pid));
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A hook that crashed or was killed did not do its work: the update must
    // not go on as if it had.
    if (WIFSIGNALED(status)) {
        QARNC_LOG(LOG_ERR, "hook process %d ended by signal %d (%s)", static_cast<int>(pid), WTERMSIG(status),
                  strsignal(WTERMSIG(status)));
    } else {
        QARNC_LOG(LOG_ERR, "hook process %d ended with status 0x%x", static_cast<int>(pid),
                  static_cast<unsigned>(status));
    }
    return -1;
}

int UPDTHookExecute(const HookRecord *record, unsigned build)
{
    if (record == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    if (record->maxBuild != 0) {
        if (record->maxBuild < build) {
            return 0;
        }
        QARNC_LOG(LOG_ERR, "execute hook action for version: %d", static_cast<int>(record->maxBuild));
    }
    int status = UPDTHookRunAction(record->action);
    if (status != 0) {
        QARNC_LOG(LOG_ERR, "failed to execute action: %d", static_cast<int>(record->maxBuild));
    }
    return status;
}

int UPDTHookRunRows(const HookRecord *rows, size_t count, int pre, unsigned build)
{
    if (rows == nullptr) {
        return 0;
    }
    for (size_t i = 0; i < count && rows[i].action != nullptr; ++i) {
        const HookRecord &row = rows[i];
        int status = UPDTHookExecute(&row, build);
        if (status == 0) {
            continue;
        }
        if (!pre) {
            QARNC_LOG(LOG_ERR, "post-hook of version %d failed, err=%d", static_cast<int>(row.maxBuild), status);
        } else if (row.kind == HookKindHard) {
            QARNC_LOG(LOG_ERR, "upgrade flow is interruptted by hard type pre-hook, err=%d", status);
            return status;
        }
    }
    return 0;
}

int UPDTHookRunTable(int pre)
{
    unsigned build = UPDTHookBuildNumber();
    if (pre == 1) {
        return UPDTHookRunRows(gHookTable.pre, sizeof(gHookTable.pre) / sizeof(gHookTable.pre[0]), 1, build);
    }
    return UPDTHookRunRows(gHookTable.post, sizeof(gHookTable.post) / sizeof(gHookTable.post[0]), 0, build);
}
