// The install lock of the boot disk: one SysV semaphore shared by every
// process of the appliance that writes the boot partitions, and the kernel's
// count of installations in progress.
#include "boot.h"
#include "root_semaphore.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr key_t kBootLockKey = 0x09335808;

// The process that holds the lock.  The hold is the process's own (a child
// made by fork inherits no undo value, so it holds nothing), hence the pid.
pid_t gHolder = 0;

bool heldHere()
{
    return gHolder != 0 && gHolder == getpid();
}

// Writes one byte to the install flag, opened afresh for each write; what
// ("inc" or "dec") names the change in the failure's message.
int writeInstallFlag(const char *value, const char *what, int line)
{
    QARNCFd fd(open(VELM_INSTALL_FLAG_PATH, O_RDWR | O_CLOEXEC));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): failed to open %s", __FILE_NAME__, line, VELM_INSTALL_FLAG_PATH);
        return 0;
    }
    if (QARNCProcWrite(fd.get(), value, 1) != 1) {
        syslog(LOG_ERR, "%s(%d): failed to %s refcnt on %s", __FILE_NAME__, line, what, VELM_INSTALL_FLAG_PATH);
        return 0;
    }
    return 1;
}

// Another user's set at the lock's key would keep every update out: such a
// set is no lock of root's, so it goes and root makes its own.  True when
// a foreign set was removed.
bool removeForeignSet()
{
    int id = semget(kBootLockKey, 0, 0);
    semid_ds ds{};
    if (id < 0 || semctl(id, 0, IPC_STAT, &ds) != 0 || (ds.sem_perm.uid == 0 && ds.sem_perm.cuid == 0)) {
        return false;
    }
    if (semctl(id, 0, IPC_RMID) != 0) {
        return false;
    }
    syslog(LOG_ERR, "%s(%d): semaphore set %d at the install lock key %#x was made by uid %u (owner uid %u), not root:"
                    " removed, root's own made",
           QARNC_SITE_ARGS, id, static_cast<unsigned>(kBootLockKey), static_cast<unsigned>(ds.sem_perm.cuid),
           static_cast<unsigned>(ds.sem_perm.uid));
    return true;
}

}  // namespace

int VELMBootDevicePresent()
{
    return 1;
}

int VELMBootSemGet(int *semId)
{
    if (semId == nullptr) {
        return 0;
    }
    // A user may plant a set again at once: a few rounds, then give up.
    for (int round = 0; round < 3; ++round) {
        if (VelmRootSemaphoreOpen(kBootLockKey, semId)) {
            return 1;
        }
        if (!removeForeignSet()) {
            return 0;
        }
    }
    return 0;
}

int VELMBootSemSignal()
{
    // Releasing a hold that was never taken would let two holders in.
    if (!heldHere()) {
        syslog(LOG_ERR, "%s(%d): boot lock is not held by this process, nothing released", QARNC_SITE_ARGS);
        return 0;
    }
    int id = -1;
    if (!VELMBootSemGet(&id)) {
        syslog(LOG_ERR, "VELMBootSemGet fail\n");
        return 0;
    }
    sembuf op{0, 1, SEM_UNDO};
    if (semop(id, &op, 1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    gHolder = 0;
    return 1;
}

int VELMBootLock()
{
    // The lock is not re-entrant: a second request of the holder would wait
    // for ever on itself.
    if (heldHere()) {
        syslog(LOG_ERR, "%s(%d): boot lock is already held by this process", QARNC_SITE_ARGS);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    int id = -1;
    if (!VELMBootSemGet(&id)) {
        syslog(LOG_ERR, "VELMBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    sembuf op{0, -1, SEM_UNDO};
    int rc;
    do {
        rc = semop(id, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    gHolder = getpid();
    if (!VELMBootDevicePresent()) {
        return 1;
    }
    if (!writeInstallFlag("1", "inc", __LINE__)) {
        VELMBootSemSignal();
        return 0;
    }
    return 1;
}

int VELMBootUnlock()
{
    if (!heldHere()) {
        syslog(LOG_ERR, "%s(%d): boot lock is not held by this process, nothing released", QARNC_SITE_ARGS);
        return 0;
    }
    int result = 1;
    if (VELMBootDevicePresent() && !writeInstallFlag("0", "dec", __LINE__)) {
        result = 0;
    }
    if (!VELMBootSemSignal()) {
        syslog(LOG_ERR, "Signal fail");
    }
    return result;
}
