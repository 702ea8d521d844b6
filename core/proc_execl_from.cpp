#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "proc_internal.h"

#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>

int QARNCExeclFrom(int in, const char *path, int flags, ...)
{
    // The input must stay open until it is the child's standard input:
    // closing every descriptor would take it away first, and the forking
    // starts do not carry it.
    constexpr int kRefused = ForkDetach | ExecAsFileOwner | ForkCloseAllFds;
    if (in < 0 || fcntl(in, F_GETFD) < 0 || path == nullptr || (flags & kRefused) != 0 ||
        (flags & ~qarnc_proc::kSpawnFlags) != 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // A standard stream of the caller would be put on "/dev/null" before
    // it became the input.
    QARNCFd above;
    if (in <= STDERR_FILENO) {
        above.reset(fcntl(in, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!above) {
            QARNC_ERR(VelmErrSystemCall);
            return -1;
        }
        in = above.get();
    }
    va_list ap;
    va_start(ap, flags);
    int err = 0;
    int result = qarnc_proc::runListed(path, ap, flags, {.input = in}, &err);
    va_end(ap);
    if (result < 0) {
        QARNC_ERR(err);
        return -1;
    }
    return result;
}
