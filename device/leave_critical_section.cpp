#include "critical_section.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace {

void logFailure(const char *which, int id, int line)
{
    char errText[1024];
    const char *text = strerror_r(errno, errText, sizeof(errText));
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", __FILE_NAME__, line, which, -1, id, -1, text);
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: LEAVECriticalSection", __FILE_NAME__, line);
}

}  // namespace

// The uid goes back to 0 first (a process at an unprivileged uid may not
// change its gid), then the gid, then the uid.  When the gid cannot be put
// back the uid still is: a failed step must never leave the process with
// an effective uid of 0.
void LEAVECriticalSection(const CriticalSection *section)
{
    uid_t euid = geteuid();
    gid_t egid = getegid();
    if (euid == section->euid && egid == section->egid) {
        return;
    }
    bool failed = false;
    if (euid != section->euid) {
        if (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) {
            logFailure("resuid", 0, __LINE__);
            errno = EPERM;
            return;
        }
        QARNC_LOG(LOG_AUTH | LOG_INFO, "WARNING: set%s(%d, %d, %d)", "resuid", -1, 0, -1);
    }
    if (egid != section->egid) {
        if (setresgid(static_cast<gid_t>(-1), section->egid, static_cast<gid_t>(-1)) != 0) {
            logFailure("resgid", static_cast<int>(section->egid), __LINE__);
            failed = true;
        } else if (section->egid == 0) {
            QARNC_LOG(LOG_AUTH | LOG_INFO, "WARNING: set%s(%d, %d, %d)", "resgid", -1, 0, -1);
        }
    }
    if (euid != section->euid) {
        if (setresuid(static_cast<uid_t>(-1), section->euid, static_cast<uid_t>(-1)) != 0) {
            logFailure("resuid", static_cast<int>(section->euid), __LINE__);
            failed = true;
        } else if (section->euid == 0) {
            QARNC_LOG(LOG_AUTH | LOG_INFO, "WARNING: set%s(%d, %d, %d)", "resuid", -1, 0, -1);
        }
    }
    errno = failed ? EPERM : 0;
}
