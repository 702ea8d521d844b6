#include "velm.h"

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
        syslog(LOG_ERR, "%s:%d Bad parameter\n", __FILE_NAME__, __LINE__);
        return -1;
    }
    const char *at = strchr(name, '@');
    if (at == nullptr) {
        syslog(LOG_ERR, "%s:%d %s does not contain slot number.\n", __FILE_NAME__, __LINE__, name);
        return -1;
    }
    long value = strtol(at + 1, nullptr, 0);
    if (value == 0 || value == LONG_MIN || value == LONG_MAX || value < INT_MIN || value > INT_MAX) {
        syslog(LOG_ERR, "%s:%d Failed to read slot number of %s.\n", __FILE_NAME__, __LINE__, name);
        return -1;
    }
    *slot = static_cast<int>(value);
    return 0;
}
