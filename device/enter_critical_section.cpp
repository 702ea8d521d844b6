#include "critical_section.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

// Raises the effective gid first: once the uid is 0 nothing stops the gid
// change, but a gid change that fails means the uid step is left alone.
void ENTERCriticalSection(CriticalSection *section)
{
    char errText[1024];
    section->euid = geteuid();
    section->egid = getegid();
    bool failed = false;
    if (section->egid != 0) {
        if (setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) == 0) {
            QARNC_LOG(LOG_AUTH | LOG_INFO, "WARNING: set%s(%d, %d, %d)", "resgid", -1, 0, -1);
        } else {
            const char *text = strerror_r(errno, errText, sizeof(errText));
            QARNC_LOG(LOG_AUTH | LOG_ERR, "ERROR: set%s(%d, %d, %d) [%s]", "resgid", -1, 0, -1, text);
            QARNC_LOG(LOG_AUTH | LOG_ERR, "ERROR: ENTERCriticalSection");
            failed = true;
        }
    }
    if (!failed && section->euid != 0) {
        if (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0) {
            QARNC_LOG(LOG_AUTH | LOG_INFO, "WARNING: set%s(%d, %d, %d)", "resuid", -1, 0, -1);
        } else {
            const char *text = strerror_r(errno, errText, sizeof(errText));
            QARNC_LOG(LOG_AUTH | LOG_ERR, "ERROR: set%s(%d, %d, %d) [%s]", "resuid", -1, 0, -1, text);
            QARNC_LOG(LOG_AUTH | LOG_ERR, "ERROR: ENTERCriticalSection");
            failed = true;
        }
    }
    errno = failed ? EPERM : 0;
}
