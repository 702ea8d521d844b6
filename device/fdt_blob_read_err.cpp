/*
 * Reads the whole file without a message, discarding the buffer capacity.
 */
#include "fdt_model.h"

int VELMFdtBlobReadErr(const char *path, void **buf)
{
    size_t len;
    return VELMFdtBlobReadErrLen(path, buf, &len);
}
