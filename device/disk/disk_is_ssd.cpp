/*
 * Tells an SSD from a rotating disk by the first byte of the block queue's rotational flag in
 * sysfs: '0' gives 1, anything else 0, and bad input or an unreadable file -1.
 */
#include "disk_model.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

int VELMDiskIsSSD(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    char name[64] = "";
    // Only paths beginning with "/dev/" parse; %63s stops at whitespace and fits the 64-byte name.
    if (sscanf(disk, "/dev/%63s", name) != 1) {
        QARNC_LOG(LOG_ERR, "Can't parse Node name from %s", disk);
        return -1;
    }
    char path[128];
    snprintf(path, sizeof(path), "/sys/block/%s/queue/rotational", name);
    QARNCFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        QARNC_LOG(LOG_ERR, "Can't open file %s", path);
        return -1;
    }
    char c = '0';
    if (QARNCProcRead(fd.get(), &c, 1) < 0) {
        QARNC_LOG(LOG_ERR, "Can't read file %s", path);
        return -1;
    }
    return c == '0' ? 1 : 0;
}
