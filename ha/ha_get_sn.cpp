// The HA pair's serial number.
#include "ha.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int HAGetSn(int custom, char *out, int size)
{
    HAPriorityGuard guard;
    HAPriorityGuardOpen(&guard);
    int result = -1;
    if (out == nullptr || size <= 0) {
        HA_ERROR_ERRNO(EINVAL);
    } else if (HAConfGet(custom != 0 ? HAConfHaSnCustom : HAConfHaSn, 0, out, size) >= 0) {
        // The configured text as it is, cut to the buffer: the pair's vault
        // keys were made from exactly that.
        result = 0;
    } else {
        HA_ERROR("Failed to get HA serial number from conf.");
        const char *path = custom != 0 ? HA_KERNEL_CUSTOM_SERIAL : HA_KERNEL_SERIAL;
        char text[36] = {};
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        ssize_t got = -1;
        if (fd >= 0) {
            got = 0;
            while (got < static_cast<ssize_t>(sizeof(text))) {
                ssize_t n = QARNCProcRead(fd, text + got, sizeof(text) - static_cast<size_t>(got));
                if (n < 0) {
                    got = -1;
                    break;
                }
                if (n == 0) {
                    break;
                }
                got += n;
            }
            close(fd);
        }
        if (got < 0) {
            HA_ERROR("Failed to get serial number");
        } else {
            text[sizeof(text) - 1] = '\0';
            size_t len = strlen(text);
            if (len > 0 && text[len - 1] == '\n') {
                text[--len] = '\0';
            }
            if (len < static_cast<size_t>(size)) {
                snprintf(out, static_cast<size_t>(size), "%s", text);
                result = 0;
            } else {
                // A number that does not fit is no number: an empty text
                // reported as success would become a vault key.
                memset(out, 0, static_cast<size_t>(size));
                QARNC_ERR(VelmErrBadParameter);
            }
        }
    }
    HAPriorityGuardClose(&guard);
    return result;
}
