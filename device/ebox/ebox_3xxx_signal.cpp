#include "ebox/ebox_internal.h"

#include <cerrno>
#include <sys/sem.h>
#include <syslog.h>

int VELMEBox3xxxSignal(EBoxUnitHandle *h)
{
    if (h == nullptr) {
        return 0;
    }
    if (h->Semid < 0 && !VELMEBox3xxxSemGet(h, &h->Semid)) {
        h->Semid = -1;
        syslog(LOG_ERR, "%s:%d VELMEBox3xxxSemGet fail\n", __FILE_NAME__, __LINE__);
        return 0;
    }
    sembuf op{0, 1, SEM_UNDO};
    int rc;
    do {
        rc = semop(h->Semid, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d semop fail semid %d errno %d\n", __FILE_NAME__, __LINE__, h->Semid, errno);
        return 0;
    }
    return 1;
}
