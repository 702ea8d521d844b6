/*
 * Maps a "port_type" text to NVMePortType by exact, case-sensitive comparison. "internal" gives
 * NVMePortInternal, while "Internal", an unknown word or null give NVMePortOther.
 */
#include "nvme.h"

#include <cstring>

namespace {

struct PortTypeWord {
    const char *word;
    int type;
};

constexpr PortTypeWord kPortTypeWords[] = {
    {"invalid", NVMePortInvalid},
    {"internal", NVMePortInternal},
    {"ssdcache", NVMePortSsdCache},
};

}  // namespace

int VELMNVMePortTypeParse(const char *text)
{
    if (text == nullptr) {
        return NVMePortOther;
    }
    for (const PortTypeWord &w : kPortTypeWords) {
        if (strcmp(text, w.word) == 0) {
            return w.type;
        }
    }
    return NVMePortOther;
}
