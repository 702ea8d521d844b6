#include "disk_dm.h"
#include "disk_status_debug.h"
#include "nvme.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

// 1 when the disk's SCSI device state begins with "running", 0 when it is
// another state, -1 when it cannot be read.
int StateIsRunning(const char *name)
{
    char path[1024];
    snprintf(path, sizeof(path), "/sys/block/%s/device/state", name);
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return -1;
    }
    char line[1024];
    bool read = QARNCProcFgets(line, sizeof(line), fp) != nullptr;
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (!read) {
        return -1;
    }
    return strncmp(line, "running", strlen("running")) == 0 ? 1 : 0;
}

}  // namespace

int VELMDiskIsRunning(const char *disk)
{
    if (disk == nullptr) {
        return 0;
    }
    if (VELMNVMeCheckSupportNVMeSSD(disk)) {
        return 1;
    }
    SzList *list = nullptr;
    if (VELMDiskDmSlaveListGet(disk, &list) != 0 || list == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get physical disk list from %s\n", disk);
        return 0;
    }
    int result = 0;
    for (int i = 0; i < list->nItem; i++) {
        int state = StateIsRunning(QARNCSzListGet(list, i));
        if (state != 0) {
            result = state == 1 ? 1 : 0;
            break;
        }
    }
    QARNCSzListFree(list);
    return result;
}
