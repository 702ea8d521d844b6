/*
 * Scans the SCSI host directory in byte order and builds a host record for each "host*" entry that
 * initialises. It then merges these records into unit records. When there are no units, the
 * scanned records go to the caller instead, with a result of 0.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>

namespace {

// Plain byte order: host10 comes before host2.
int byteOrder(const dirent **a, const dirent **b)
{
    return strcmp((*a)->d_name, (*b)->d_name);
}

}  // namespace

int VELMEBoxHostInfoEnum(EBoxHostInfo **list)
{
    // *list must start NULL, so that no list the caller already holds is overwritten.
    if (list == nullptr || *list != nullptr) {
        return -1;
    }
    dirent **names = nullptr;
    int n = scandir(VELM_SCSI_HOST_DIR, &names, nullptr, byteOrder);
    if (n < 0) {
        return -1;
    }
    EBoxHostInfo *scanned = nullptr;
    EBoxHostInfo **tail = &scanned;
    for (int i = 0; i < n; ++i) {
        if (fnmatch("host*", names[i]->d_name, 0) == 0) {
            EBoxHostInfo *info = static_cast<EBoxHostInfo *>(calloc(1, sizeof(EBoxHostInfo)));
            if (info != nullptr) {
                if (VELMEBoxHostInfoInit(names[i]->d_name, info)) {
                    *tail = info;
                    tail = &info->next;
                } else {
                    VELMEBoxHostInfoFree(info);
                }
            }
        }
        free(names[i]);
    }
    free(names);
    EBoxHostInfo *units = VELMEBoxHostInfoMerge(scanned);
    if (units == nullptr) {
        *list = scanned;
        return 0;
    }
    // When units exist, the scanned records are freed and only the unit records go to the caller.
    VELMEBoxHostInfoFree(scanned);
    *list = units;
    int count = 0;
    for (EBoxHostInfo *u = units; u != nullptr; u = u->next) {
        ++count;
    }
    return count;
}
