/*
 * Enumerates disks container by container into one list, in a fixed order: internal, expansion
 * unit, cache, USB, eSATA, then system slot. Containers whose bit is not in the filter mask are
 * skipped.
 */
#include "disk_info.h"
#include "external/external.h"
#include "qarnc_err.h"

#include <syslog.h>

int DiskInfoEnum(const DiskEnumFilter *filter, DiskList **out)
{
    if (out == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    struct Step {
        int container;
        int portType;
    };
    static const Step kOrder[] = {
        {DiskContainerInternal, DiskPortInternal}, {DiskContainerEBox, DiskPortEBox},
        {DiskContainerCache, DiskPortCache},       {DiskContainerUsb, DiskPortUsb},
        {DiskContainerEsata, DiskPortEsata},       {DiskContainerSystem, DiskPortSystem},
    };
    bool all = filter == nullptr || filter->containerMask == nullptr;
    DiskList *list = nullptr;
    int total = 0;
    for (const Step &step : kOrder) {
        if (!all && (*filter->containerMask & step.container) == 0) {
            continue;
        }
        // Every port type appends to the same list. A failure on any of them frees everything
        // gathered so far and returns -1, leaving *out untouched.
        int n = VELMDiskInternalEnum(&list, step.portType, nullptr);
        if (n < 0) {
            VELMDiskListFree(list);
            return -1;
        }
        total += n;
    }
    *out = list;
    return total;
}
