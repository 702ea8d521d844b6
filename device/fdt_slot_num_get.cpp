#include "fdt_model.h"
#include "qarnc_err.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

// Slot numbers start at 1: 0 is also what text without digits converts to.
// A number beyond int would be stored as some other slot, so it is refused
// like the overflow values.
int VELMFdtSlotNumGet(int *slot, const char *name)
{
    if (slot == nullptr || name == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameter\n");
        return -1;
    }
    const char *at = strchr(name, '@');
    if (at == nullptr) {
        QARNC_LOG(LOG_ERR, "%s does not contain slot number.\n", name);
        return -1;
    }
    long value = strtol(at + 1, nullptr, 0);
    if (value == 0 || value == LONG_MIN || value == LONG_MAX || value < INT_MIN || value > INT_MAX) {
        QARNC_LOG(LOG_ERR, "Failed to read slot number of %s.\n", name);
        return -1;
    }
    *slot = static_cast<int>(value);
    return 0;
}
