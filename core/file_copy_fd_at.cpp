#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The copy is made from the descriptor the caller checked, so that the
// bytes copied are the bytes that were judged, whatever happens to the name
// meanwhile.  Whatever stood at the target name goes first, and the new file
// is created exclusively: no link, hard link or file of anybody else's there
// is ever written through.
int QARNCFileCopyFdAt(int in, int dstDir, const char *dst, mode_t mode)
{
    struct stat st;
    if (dst == nullptr || in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    if (mode == 0) {
        mode = st.st_mode & 0777;   // never a set-id bit carried over
    }
    if (lseek(in, 0, SEEK_SET) < 0) {
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    // A directory at the name stays, and the exclusive create then says why.
    (void)unlinkat(dstDir, dst, 0);
    QARNCFd out(openat(dstDir, dst, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    const bool made = out.valid();
    bool ok = made && fchmod(out.get(), mode) == 0;
    int e = ok ? 0 : errno;
    char buf[65536];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A read error is not the end of the file.
            ok = n == 0;
            e = errno;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            ok = w > 0;
            e = w < 0 ? errno : ENOSPC;
            done += w > 0 ? w : 0;
        }
    }
    if (ok && fsync(out.get()) != 0) {
        ok = false;
        e = errno;
    }
    if (out.close() != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        if (made) {
            unlinkat(dstDir, dst, 0);
        }
        QARNC_ERR(made ? VelmErrWriteFailed : VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    return 0;
}
