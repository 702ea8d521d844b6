// The per-host semaphore of an expansion unit's port-multiplier chip.
#include "ebox/ebox_internal.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>

namespace {

// Only root may take or release a host: with a set that others can reach,
// any user could hold a host for ever or raise the value and let two
// writers at one chip.
constexpr int kSemMode = 0600;

bool trustExisting(int id)
{
    semid_ds ds{};
    if (semctl(id, 0, IPC_STAT, &ds) != 0) {
        return false;
    }
    if (ds.sem_perm.uid != 0 || ds.sem_perm.cuid != 0) {
        errno = EPERM;
        return false;
    }
    if ((ds.sem_perm.mode & 0777) != kSemMode) {
        ds.sem_perm.mode = (ds.sem_perm.mode & ~0777) | kSemMode;
        if (semctl(id, 0, IPC_SET, &ds) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int VELMEBox3xxxSemGet(EBoxUnitHandle *h, int *semId)
{
    if (h == nullptr || semId == nullptr) {
        return 0;
    }
    key_t key = static_cast<key_t>(VELM_EBOX_SEM_KEY_BASE + h->number);
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | kSemMode);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) != 0) {
            // A set left at 0 would keep every user of the host waiting.
            int e = errno;
            semctl(id, 0, IPC_RMID);
            errno = e;
            return 0;
        }
        *semId = id;
        return 1;
    }
    if (errno != EEXIST) {
        return 0;
    }
    id = semget(key, 1, 0);
    if (id < 0 || !trustExisting(id)) {
        return 0;
    }
    *semId = id;
    return 1;
}
