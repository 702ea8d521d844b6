/*
 * Copies a node property's raw bytes into a caller's buffer and adds a terminator, telling a
 * missing property (-2) from other failures (-1).
 */
#include "fdt_model.h"
#include "qarnc_err.h"

#include <cstring>
#include <libfdt.h>
#include <syslog.h>

int VELMFdtPropertyStrGet(char *buf, int size, const void *fdt, int node, const char *property)
{
    if (buf == nullptr || fdt == nullptr || property == nullptr || size == 0) {
        QARNC_LOG(LOG_ERR, "Bad parameter\n");
        return -1;
    }
    int len = 0;
    const struct fdt_property *prop = fdt_get_property(fdt, node, property, &len);
    if (prop == nullptr) {
        if (len == -FDT_ERR_NOTFOUND) {
            return -2;
        }
        QARNC_LOG(LOG_ERR, "Fail to get fdt property of %s\n", property);
        return -1;
    }
    // The stored length counts the string's terminator.
    if (size < 0 || len < 0 || len >= size) {
        QARNC_LOG(LOG_ERR, "Target buffer does not have enough space for property of %s\n", property);
        return -1;
    }
    // buf[len] is one past the copied bytes, so len must stay below size: a 6-byte property needs
    // a size of 7 or more.
    memcpy(buf, prop->data, static_cast<size_t>(len));
    buf[len] = '\0';
    return 0;
}
