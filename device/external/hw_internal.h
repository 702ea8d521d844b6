// Private helpers of the hardware controller and BIOS driver code.
#pragma once

#include "velm_common.h"

namespace velm_hw {

// Issues one request to the BIOS driver through the replaceable function.
int biosIoctl(int fd, unsigned long request, void *arg);

}  // namespace velm_hw
