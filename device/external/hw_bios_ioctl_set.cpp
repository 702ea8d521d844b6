#include "hw_internal.h"

#include <sys/ioctl.h>

namespace {

int systemIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

VELMHWBiosIoctlFn gBiosIoctl = systemIoctl;

}  // namespace

int velm_hw::biosIoctl(int fd, unsigned long request, void *arg)
{
    return gBiosIoctl(fd, request, arg);
}

VELMHWBiosIoctlFn VELMHWBiosIoctlSet(VELMHWBiosIoctlFn fn)
{
    VELMHWBiosIoctlFn old = gBiosIoctl;
    gBiosIoctl = fn != nullptr ? fn : systemIoctl;
    return old;
}
