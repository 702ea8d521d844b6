/*
 * Holds the one replaceable function through which every disk command ioctl passes; VELMDiskIoctl
 * forwards to whichever is installed, starting with ioctl(2).
 */
#include "command_interface.h"
#include "smartctl_internal.h"

#include <sys/ioctl.h>

namespace {

int SystemIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

VELMDiskIoctlFunc g_diskIoctl = SystemIoctl;

}  // namespace

int VELMDiskIoctl(int fd, unsigned long request, void *arg)
{
    return g_diskIoctl(fd, request, arg);
}

VELMDiskIoctlFunc VELMDiskIoctlSet(VELMDiskIoctlFunc fn)
{
    VELMDiskIoctlFunc old = g_diskIoctl;
    g_diskIoctl = fn != nullptr ? fn : SystemIoctl;
    return old;
}
