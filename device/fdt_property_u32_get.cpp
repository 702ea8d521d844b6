/*
 * Reads one 32-bit cell of a node property, chosen by index, and converts it from the tree's
 * big-endian order to a host int.
 */
#include "fdt_model.h"
#include "qarnc_err.h"

#include <cstring>
#include <libfdt.h>
#include <syslog.h>

int VELMFdtPropertyU32Get(int *value, int index, const void *fdt, int node, const char *property)
{
    if (value == nullptr || fdt == nullptr || property == nullptr || index < 0) {
        QARNC_LOG(LOG_ERR, "Bad parameter\n");
        return -1;
    }
    int len = 0;
    const void *data = fdt_getprop(fdt, node, property, &len);
    // Only whole cells count: a 10-byte property gives len / 4 = 2, so indexes 0 and 1 work and
    // index 2 fails with -1.
    if (data != nullptr && len >= 0 && index < len / 4) {
        fdt32_t cell;
        memcpy(&cell, static_cast<const char *>(data) + 4 * static_cast<size_t>(index), sizeof(cell));
        *value = static_cast<int>(fdt32_to_cpu(cell));
        return 0;
    }
    if (data == nullptr && len == -FDT_ERR_NOTFOUND) {
        return -2;
    }
    QARNC_LOG(LOG_ERR, "Fail to get fdt property of %s\n", property);
    return -1;
}
