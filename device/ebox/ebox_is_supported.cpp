#include "ebox/ebox_host_info.h"
#include "external/hw.h"
#include "ebox/ebox_internal.h"
#include "external/hw_internal.h"
#include "qarnc_fd.h"

#include <cstdint>
#include <unistd.h>

namespace {

constexpr unsigned long kEBoxSupportRequest = 0x80044b29UL;

// Set by the first positive answer and kept for the process; a negative
// answer is asked again next time.
int gSupported = 0;

}  // namespace

int VELMEBoxIsSupported()
{
    if (gSupported == 1) {
        return 1;
    }
    QARNCFd fd(VELMHWBiosDevOpen());
    if (!fd) {
        return gSupported;
    }
    uint32_t value = 0;
    if (velm_hw::biosIoctl(fd.get(), kEBoxSupportRequest, &value) == 0 && value != 0 && value != 3) {
        gSupported = 1;
    }
    return gSupported;
}
