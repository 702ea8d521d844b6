#include "serial_number.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"
#include "qarnc_string.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file lives in /tmp: only a regular file of root with one link, reached
// without following a link, counts; anything else reads as absent.
int VELMDsinfoGetChassisSerialNumber(char *buf, int size)
{
    if (buf == nullptr || size <= 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    QARNCFd fd(open(VELM_CHASSIS_SERIAL_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1)) {
        fd.reset();
    }
    FILE *fp = QARNCFdStream(fd, "r");
    if (fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    char line[36] = {};
    if (QARNCProcFgets(line, sizeof(line), fp) == nullptr) {
        fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    QARNCStrTrimSpace(line, nullptr);
    snprintf(buf, static_cast<size_t>(size), "%s", line);
    return 0;
}
