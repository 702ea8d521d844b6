/*
 * Holds the replaceable BIOS request function, defaulting to the system ioctl call.
 */
#include "hw.h"
#include "hw_internal.h"

#include <sys/ioctl.h>

namespace {

int biosSystemIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

VELMHWBiosIoctlFn gBiosIoctl = biosSystemIoctl;

}  // namespace

int velm_hw::biosIoctl(int fd, unsigned long request, void *arg)
{
    return gBiosIoctl(fd, request, arg);
}

VELMHWBiosIoctlFn VELMHWBiosIoctlSet(VELMHWBiosIoctlFn fn)
{
    VELMHWBiosIoctlFn old = gBiosIoctl;
    // Passing NULL restores the system call, so gBiosIoctl is never NULL.
    gBiosIoctl = fn != nullptr ? fn : biosSystemIoctl;
    return old;
}
