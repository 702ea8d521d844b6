#include "root_semaphore.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>

namespace {

constexpr int kRootOnlyMode = 0600;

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
    if ((ds.sem_perm.mode & 0777) != kRootOnlyMode) {
        ds.sem_perm.mode = (ds.sem_perm.mode & ~0777) | kRootOnlyMode;
        if (semctl(id, 0, IPC_SET, &ds) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int VelmRootSemaphoreOpen(key_t key, int *semId)
{
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | kRootOnlyMode);
    if (id >= 0) {
        // Waiters that found the set before this meet value 0 and wait for it.
        if (semctl(id, 0, SETVAL, 1) != 0) {
            // A set left at 0 would keep every later user waiting.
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
