// The update directory of an invocation, held as a descriptor from the
// moment the start-up opened it: the patch that the run checks is the one
// below that descriptor, whoever renames a folder on its path meanwhile.
// The path only names it; where the path is handed on (to the patch's own
// tool), the run first makes sure that it still leads there.
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "updt_identity.h"
#include "updt_settings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

bool UPDTUpdateDirOpen(const char *path, RunUpdateDir &d)
{
    d = RunUpdateDir{};
    d.path = path != nullptr ? path : "";
    QARNCFd fd(open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        d.openErrno = fd ? ENOTDIR : errno;
        errno = d.openErrno;
        return false;
    }
    d.id = UPDTHeldIdentity(st);
    d.fd = std::move(fd);
    return true;
}

int UPDTUpdateDirCheck(const RunUpdateDir &d)
{
    if (!d.fd) {
        errno = d.openErrno;
        QARNC_LOG(LOG_ERR, "the update directory %s cannot be opened [%m]", d.path.c_str());
        return -1;
    }
    QARNCFd now(QARNCFileOpenDirNoFollow(d.path.c_str()));
    struct stat st;
    if (!now || fstat(now.get(), &st) != 0) {
        QARNC_LOG(LOG_ERR, "%s no longer leads to the update directory that was checked [%m]", d.path.c_str());
        return -1;
    }
    if (UPDTHeldIdentity(st) != d.id) {
        QARNC_LOG(LOG_ERR, "%s is no longer the update directory that was checked: another folder lies there now",
                  d.path.c_str());
        return -1;
    }
    return 0;
}
