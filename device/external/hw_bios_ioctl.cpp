/*
 * Forwards one request to the replaceable BIOS ioctl function.
 */
#include "hw.h"
#include "hw_internal.h"

int VELMHWBiosIoctl(int fd, unsigned long request, void *arg)
{
    return velm_hw::biosIoctl(fd, request, arg);
}
