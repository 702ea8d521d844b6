#include "disk_info.h"
#include "disk_status_debug.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Anyone can write /tmp, and the cache decides which disks callers see: it
// counts only as a regular file of root's that no one else may write.
FILE *OpenTrustedCache()
{
    struct stat st;
    QARNCFd fd(QARNCFileOpenGuarded(SZF_ENUM_DETAIL_LIST, O_RDONLY, 0, OpenNoLink, &st));
    if (!fd || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return nullptr;
    }
    // Reads block normally again.
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return QARNCFdStream(fd, "rb");
}

}  // namespace

int VELMDiskInfoEnumCached(const DiskEnumFilter *filter, DiskList **out)
{
    if (out == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameters");
        return -1;
    }
    // The cache is kept only while the hardware event daemon runs.
    if (QARNCProcIsProcAlive("qolmd") != 1) {
        int rc = DiskInfoEnum(filter, out);
        if (rc == -1) {
            QARNC_LOG(LOG_ERR, "DiskInfoEnum failed");
        }
        return rc;
    }
    FILE *fp = OpenTrustedCache();
    if (fp == nullptr) {
        int rc = DiskInfoEnum(filter, out);
        if (rc == -1) {
            QARNC_LOG(LOG_ERR, "can't find enumlist_det, try to diskInfoEnum failed");
        }
        return rc;
    }
    struct stat st;
    long long count = 0;
    if (fstat(fileno(fp), &st) == 0) {
        count = static_cast<long long>(st.st_size) / static_cast<long long>(sizeof(DiskEnumCacheRecord));
    }
    bool all = filter == nullptr || filter->containerMask == nullptr;
    DiskList *list = nullptr;
    int taken = 0;
    for (long long i = 0; i < count; ++i) {
        DiskEnumCacheRecord rec;
        if (fread(&rec, sizeof(rec), 1, fp) != 1) {
            QARNC_LOG(LOG_ERR, "fread fail");
            VELMDiskListFree(list);
            fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
            return -1;
        }
        if (!all && (rec.container & *filter->containerMask) == 0) {
            continue;
        }
        DiskInfo *info = static_cast<DiskInfo *>(calloc(1, sizeof(DiskInfo)));
        if (info == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to calloc, errno=%m");
            VELMDiskListFree(list);
            fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
            return -1;
        }
        info->location.index = rec.index;
        info->location.container = rec.container;
        info->location.containerIndex = rec.containerIndex;
        info->location.partition = rec.partition;
        info->location.slot = rec.slot;
        // The file need not end its strings.
        memcpy(info->name, rec.name, sizeof(info->name) - 1);
        memcpy(info->path, rec.path, sizeof(info->path) - 1);
        memcpy(info->model, rec.model, sizeof(info->model) - 1);
        info->size = rec.size;
        info->temperature = rec.temperature;
        info->logicalBlockSize = rec.logicalBlockSize;
        info->secureErasing = VELMDiskIsSecureErasing(info->path) != 0 ? 1 : 0;
        if (VELMDiskListPush(&list, info) < 0) {
            VELMDiskInfoFree(info);
            VELMDiskListFree(list);
            fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
            return -1;
        }
        ++taken;
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (taken == 0) {
        int rc = DiskInfoEnum(filter, out);
        if (rc == -1) {
            QARNC_LOG(LOG_ERR, "SZF_ENUM_DETAIL_LIST disk count is 0, and try to diskInfoEnum failed");
        }
        return rc;
    }
    *out = list;
    return taken;
}
