/*
 * Looks through the 30 twelve-byte attribute entries that start at byte 2 of a SMART data sector
 * for the first with the given id, and returns its raw value parsed as text; -1 on a null sector
 * or no match.
 */
#include "smartctl.h"
#include "smartctl_internal.h"

#include <cstddef>
#include <cstdlib>

int VELMSmartctlAttrTemperature(const unsigned char *values, unsigned char id)
{
    if (values == nullptr) {
        return -1;
    }
    for (int i = 0; i < 30; i++) {
        const unsigned char *entry = values + 2 + 12 * static_cast<ptrdiff_t>(i);
        if (entry[0] == id) {
            char text[16] = {};
            VELMSmartctlAttribRawValueParse(text, entry);
            return static_cast<int>(strtol(text, nullptr, 10));
        }
    }
    return -1;
}
