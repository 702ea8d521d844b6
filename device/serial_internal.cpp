/*
 * Reads at most 35 bytes of a serial-number file. The text reaches the caller's buffer only when
 * it fits whole.
 */
#include "serial_internal.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velm_serial {

int readSerialFile(const char *path, char *buf, int size)
{
    QARNCFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return -1;
    }
    char text[36] = {};
    size_t got = 0;
    while (got < sizeof(text) - 1) {
        ssize_t n = QARNCProcRead(fd.get(), text + got, sizeof(text) - 1 - got);
        if (n < 0) {
            return -2;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    // strlen stops at the first zero byte, so anything after one is ignored. "AB12\n" ends with
    // len 4.
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n') {
        text[--len] = '\0';
    }
    // With len 4, a size of 5 fits (4 < 5) and a size of 4 is refused.
    if (len >= static_cast<size_t>(size)) {
        // A cut or empty text would pass for the number.
        memset(buf, 0, static_cast<size_t>(size));
        return -3;
    }
    snprintf(buf, static_cast<size_t>(size), "%s", text);
    return 0;
}

}  // namespace velm_serial
