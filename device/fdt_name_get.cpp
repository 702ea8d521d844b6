/*
 * Copies a device tree node's name, as libfdt gives it, into a caller's buffer with its
 * terminator.
 */
#include "fdt_model.h"
#include "qarnc_err.h"

#include <cstring>
#include <libfdt.h>
#include <syslog.h>

int VELMFdtNameGet(char *buf, int size, const void *fdt, int node)
{
    if (size == 0 || buf == nullptr || fdt == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameter\n");
        return -1;
    }
    const char *name = fdt_get_name(fdt, node, nullptr);
    if (name == nullptr) {
        QARNC_LOG(LOG_ERR, "Fail to get fdt name\n");
        return -1;
    }
    size_t len = strlen(name);
    // A name needs len + 1 bytes, so a 32-byte buffer takes at most 31 characters.
    if (size < 0 || len >= static_cast<size_t>(size)) {
        QARNC_LOG(LOG_ERR, "Target buffer does not have enough space for fdt name\n");
        return -1;
    }
    memcpy(buf, name, len + 1);
    return 0;
}
