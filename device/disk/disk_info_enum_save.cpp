#include "disk_info.h"
#include "external/external.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

int VELMDiskInfoEnumSave(const DiskHibernationCheck *check)
{
    static const int kOrder[] = {DiskPortInternal, DiskPortEBox, DiskPortCache,
                                 DiskPortSystem,   DiskPortUsb,  DiskPortEsata};
    DiskList *list = nullptr;
    int total = 0;
    for (int portType : kOrder) {
        int n = VELMDiskInternalEnum(&list, portType, check);
        if (n < 0) {
            VELMDiskListFree(list);
            return -1;
        }
        total += n;
    }
    // A name of its own each time: a fixed temporary name in /tmp could be a
    // link planted by another user.
    char tmp[] = SZF_ENUM_DETAIL_LIST ".XXXXXX";
    QARNCFd fd(mkstemp(tmp));
    if (!fd) {
        QARNC_LOG(LOG_ERR, "fail to save enumlist, device is busy....\n");
        VELMDiskListFree(list);
        return total;
    }
    FILE *fp = fchmod(fd.get(), 0644) == 0 ? QARNCFdStream(fd, "wb") : nullptr;
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to write %s, errno=%m", tmp);
        unlink(tmp);
        VELMDiskListFree(list);
        return -1;
    }
    bool written = true;
    for (const DiskList *node = list; node != nullptr && written; node = node->next) {
        written = VELMDiskInfoEnumRecordWrite(fp, node->info) == 0;
    }
    VELMDiskListFree(list);
    written = fflush(fp) == 0 && written;
    written = fclose(fp) == 0 && written;
    if (!written) {
        // A cut cache would hide disks: the old one stays.
        QARNC_LOG(LOG_ERR, "Failed to write %s, errno=%m", tmp);
        unlink(tmp);
        return -1;
    }
    // A directory another user made at the name is moved aside for the cache.
    if (rename(tmp, SZF_ENUM_DETAIL_LIST) != 0 &&
        (errno != EISDIR || QARNCFileClaimForRoot(SZF_ENUM_DETAIL_LIST, S_IFREG, ClaimRemoveForeign) < 0 ||
         rename(tmp, SZF_ENUM_DETAIL_LIST) != 0)) {
        QARNC_LOG(LOG_WARNING, "Failed to rename %s into %s.", tmp, SZF_ENUM_DETAIL_LIST);
        unlink(tmp);
        return -1;
    }
    return 0;
}
