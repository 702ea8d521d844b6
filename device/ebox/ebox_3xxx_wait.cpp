/*
 * Takes one step of the unit semaphore, opening it on first use and caching its id in h->Semid;
 * returns 1 when the step is held and 0 otherwise.
 */
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <cerrno>
#include <sys/sem.h>
#include <syslog.h>

int VELMEBox3xxxWait(EBoxUnitHandle *h)
{
    if (h == nullptr) {
        return 0;
    }
    // A failed open leaves Semid at -1, so the next call tries to open it again.
    if (h->Semid < 0 && !VELMEBox3xxxSemGet(h, &h->Semid)) {
        h->Semid = -1;
        QARNC_LOG(LOG_ERR, "VELMEBox3xxxSemGet fail\n");
        return 0;
    }
    // SEM_UNDO has the kernel give the step back if the process exits while holding it; a call cut
    // short by EINTR is retried.
    sembuf op{0, -1, SEM_UNDO};
    int rc;
    do {
        rc = semop(h->Semid, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "semop fail semid %d errno %d\n", h->Semid, errno);
        return 0;
    }
    return 1;
}
