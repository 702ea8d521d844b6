#include "fdt_model.h"
#include "slot_internal.h"
#include "qarnc_fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// The buffer doubles from 1024 bytes while the file fills it, so the
// reported length is the capacity.  A failed allocation is the reader's
// ENOMEM: a library must not end the installer, whose exit code, progress
// value and rollback would then be lost.
int FdtBlobReadCounted(const char *path, void **buf, size_t *capacity, size_t *used)
{
    *buf = nullptr;
    *used = 0;
    if (path == nullptr) {
        *capacity = 0;
        return EINVAL;
    }
    // Standard input belongs to the caller, who may read on or close it.
    QARNCFd own;
    int fd = STDIN_FILENO;
    if (path[0] != '-' || path[1] != '\0') {
        own.reset(open(path, O_RDONLY | O_CLOEXEC));
        if (!own) {
            *capacity = 0;
            return errno;
        }
        fd = own.get();
    }
    size_t cap = 1024;
    char *data = static_cast<char *>(malloc(cap));
    int rc = 0;
    if (data == nullptr) {
        rc = ENOMEM;
        cap = 0;
    }
    size_t len = 0;
    while (data != nullptr) {
        if (len == cap) {
            char *bigger = static_cast<char *>(realloc(data, cap * 2));
            if (bigger == nullptr) {
                rc = ENOMEM;
                break;
            }
            data = bigger;
            cap *= 2;
        }
        ssize_t n = read(fd, data + len, cap - len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            rc = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        len += static_cast<size_t>(n);
    }
    if (rc != 0) {
        free(data);
    } else {
        *buf = data;
        *used = len;
    }
    *capacity = cap;
    return rc;
}

int VELMFdtBlobReadErrLen(const char *path, void **buf, size_t *len)
{
    void *data = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    int rc = FdtBlobReadCounted(path, &data, &capacity, &used);
    if (len != nullptr) {
        *len = capacity;
    }
    if (buf != nullptr) {
        *buf = data;
    } else {
        free(data);
    }
    return rc;
}
