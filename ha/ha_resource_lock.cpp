// Named locks between the processes of one appliance: an exclusive flock
// on a file under /tmp/ha, polled once a second.
#include "ha.h"
#include "ha_periphery_internal.h"
#include "qarnc_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const HAResourceLockEntry HAResourceLockType[16] = {
    {0, "/tmp/ha/.ha.space.lock"},
    {1, "/tmp/ha/.ha.hdinfoset.lock"},
    {2, "/tmp/ha/.ha.mdinfoset.lock"},
    {3, "/tmp/ha/.ha.ifinfoset.lock"},
    {4, "/tmp/ha/.ha.nodeinfoset.lock"},
    {5, "/tmp/ha/.ha.upgrade.lock"},
    {6, "/tmp/ha/.ha.velmlog.send.lock"},
    {7, "/tmp/ha/.ha.space.check.task.lock"},
    {8, "/tmp/ha/.ha.load_overview.lock"},
    {9, "/tmp/ha/.ha.load_space.lock"},
    {10, "/tmp/ha/.ha.crm_operation.lock"},
    {11, "/tmp/ha/.ha.disk_info.lock"},
    {12, "/tmp/ha/.ha.hb_operation.lock"},
    {13, "/tmp/ha/.ha.user_action_impact_conf.lock"},
    {14, "/tmp/ha/.ha.hotspare_conf.lock"},
    {15, "/tmp/ha/.ha.switchover.check.lock"},
};

namespace ha_periphery {

bool lockDirReady()
{
    // Anyone may create /tmp/ha first; the locks and flags count only in a
    // directory that only root can change, so another user's is moved aside.
    if (QARNCFileClaimForRoot(HA_LOCK_DIR, S_IFDIR, 0) < 0) {
        HA_ERROR("Untrusted directory %s", HA_LOCK_DIR);
        return false;
    }
    return true;
}

}  // namespace ha_periphery

int HAResourceLockIndex(int type)
{
    for (int i = 0; i < 16; ++i) {
        if (HAResourceLockType[i].id == type) {
            return i;
        }
    }
    return -1;
}

int HAResourceLock(FILE **fp, int type, int retries)
{
    if (fp == nullptr) {
        HA_ERROR("Error parameter");
        return -1;
    }
    int slot = HAResourceLockIndex(type);
    if (slot < 0) {
        HA_ERROR("Error file lock type : %d", type);
        if (*fp != nullptr) {
            fclose(*fp);  // NOLINT(cert-err33-c) a lock file: nothing written
            *fp = nullptr;
        }
        return -1;
    }
    *fp = nullptr;
    const char *path = HAResourceLockType[slot].path;
    if (!ha_periphery::lockDirReady()) {
        return -1;
    }
    // Neither through a link nor truncating: what a planted link names must
    // stay as it is.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EPERM;
    }
    FILE *stream = fd >= 0 ? fdopen(fd, "r+") : nullptr;
    if (stream == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        HA_ERROR("failed to fopen %s, errno=%m", path);
        return -1;
    }
    for (int attempt = 0;; ++attempt) {
        if (flock(fileno(stream), LOCK_EX | LOCK_NB) == 0) {
            *fp = stream;
            return 0;
        }
        if (attempt >= retries) {
            fclose(stream);  // NOLINT(cert-err33-c) a lock file: nothing written
            return -1;
        }
        HASleep(1);
    }
}

int HAResourceUnlock(FILE **fp)
{
    if (fp == nullptr || *fp == nullptr) {
        return -1;
    }
    if (flock(fileno(*fp), LOCK_UN) != 0) {
        HA_ERROR("failed to unlock, errno=%m");
    }
    fclose(*fp);  // NOLINT(cert-err33-c) a lock file: nothing written
    *fp = nullptr;
    return 0;
}
