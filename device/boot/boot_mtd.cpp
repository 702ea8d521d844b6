// The geometry of an MTD flash device, for the boot flash code.
#include "boot.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

int mtdSystemIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

// The function that VELMMTDIoctl forwards every request to; VELMMTDIoctlSet lets a caller put
// another function in its place.
VELMMTDIoctlFn gIoctl = mtdSystemIoctl;

}  // namespace

VELMMTDIoctlFn VELMMTDIoctlSet(VELMMTDIoctlFn fn)
{
    VELMMTDIoctlFn old = gIoctl;
    // A null fn restores the system ioctl rather than leaving the pointer null. The previous
    // function is returned so the caller can put it back later.
    gIoctl = fn != nullptr ? fn : mtdSystemIoctl;
    return old;
}

int VELMMTDIoctl(int fd, unsigned long request, void *arg)
{
    return gIoctl(fd, request, arg);
}

int VELMMTDGetDeviceInfo(const char *device, void *info, int size)
{
    // The buffer must hold at least an mtd_info_user, which is what MEMGETINFO fills.
    if (device == nullptr || info == nullptr || size < static_cast<int>(sizeof(mtd_info_user))) {
        syslog(LOG_ERR, "%s(%d): parameter error", "VELMMTDGetDeviceInfo", __LINE__);
        return -1;
    }
    // The whole buffer is zeroed first, so any bytes beyond the structure read as 0, and so does
    // the structure when a later step fails.
    memset(info, 0, static_cast<size_t>(size));
    QARNCFd fd(open(device, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", QARNC_SITE_ARGS, errno);
        return -1;
    }
    // The request goes through the replaceable gIoctl, not through ioctl directly.
    if (VELMMTDIoctl(fd.get(), MEMGETINFO, info) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", QARNC_SITE_ARGS, errno);
        return -1;
    }
    return 0;
}
