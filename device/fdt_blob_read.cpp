/*
 * Reads the whole file, discarding the reported buffer capacity.
 */
#include "fdt_model.h"

void *VELMFdtBlobRead(const char *path)
{
    size_t len;
    return VELMFdtBlobReadLen(path, &len);
}
