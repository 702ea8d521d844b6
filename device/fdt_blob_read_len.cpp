/*
 * Reads the whole file, printing the errno text on standard error and returning NULL on failure;
 * *len is written by the callee even then.
 */
#include "fdt_model.h"

#include <cstdio>
#include <cstring>

void *VELMFdtBlobReadLen(const char *path, size_t *len)
{
    void *buf = nullptr;
    int rc = VELMFdtBlobReadErrLen(path, &buf, len);
    if (rc != 0) {
        // NOLINTNEXTLINE(cert-err33-c) a message on standard error
        fprintf(stderr, "Couldn't open blob from '%s': %s\n", path, strerror(rc));
        return nullptr;
    }
    return buf;
}
