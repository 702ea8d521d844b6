/*
 * Reports the bytes that unprivileged users have free on the filesystem holding a path, through
 * statfs.
 */
#include "fs.h"
#include "qarnc_err.h"

#include <sys/statfs.h>
#include <syslog.h>

uint64_t VELMFSGetFSAvailSize(const char *path)
{
    if (path == nullptr) {
        syslog(LOG_ERR, "%s(%d)bad parameter", QARNC_SITE_ARGS);
        return 0;
    }
    struct statfs st;
    if (statfs(path, &st) != 0) {
        return 0;
    }
    // For example, 4096-byte blocks with 1000 available give 4096000.
    return static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
}
