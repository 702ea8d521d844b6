#include "fs.h"
#include "fs_internal.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mntent.h>
#include <sys/statfs.h>
#include <syslog.h>

namespace {

void freeAll(FSInfo **slots, int count)
{
    for (int i = 0; i < count; ++i) {
        VELMFSInfoFree(slots[i]);
    }
    free(slots);
}

}  // namespace

int FSInfoGetAllFrom(const char *tablePath, const SzList *mountPoints, FSInfo ***out)
{
    if (mountPoints == nullptr || out == nullptr) {
        QARNC_LOG(LOG_ERR, "null input found in FSInfoGetAll()");
        if (out != nullptr) {
            *out = nullptr;
        }
        return -1;
    }
    *out = nullptr;
    FILE *table = setmntent(tablePath, "r");
    if (table == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to open %s, errno=%m", tablePath);
        return -1;
    }
    int count = mountPoints->nItem;
    size_t cells = count > 0 ? static_cast<size_t>(count) : 1;
    // An array of pointers, one per mount point.
    FSInfo **slots = static_cast<FSInfo **>(calloc(cells, sizeof(FSInfo *)));  // NOLINT(bugprone-sizeof-expression)
    // The type code that an entry's type text decides (-1: its magic decides),
    // kept beside each slot until the filesystem is measured.
    int *textCodes = static_cast<int *>(calloc(cells, sizeof(int)));
    if (slots == nullptr || textCodes == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        QARNC_ERR(VelmErrOutOfMemory);
        free(slots);
        free(textCodes);
        endmntent(table);
        return -1;
    }

    // A directory may be mounted on more than once; only the last mount is
    // what the path shows (and what statfs measures), so every later line
    // of a directory replaces what an earlier one gave.
    struct mntent entry;
    char text[4096];
    while (getmntent_r(table, &entry, text, sizeof(text)) != nullptr) {
        if (strcmp(entry.mnt_type, "aufs") == 0) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const char *wanted = QARNCSzListGet(mountPoints, i);
            if (wanted == nullptr || strcmp(wanted, entry.mnt_dir) != 0) {
                continue;
            }
            if (slots[i] == nullptr) {
                slots[i] = static_cast<FSInfo *>(calloc(1, sizeof(FSInfo)));
                if (slots[i] == nullptr) {
                    QARNC_LOG(LOG_ERR, "Failed to calloc for %s", wanted);
                    QARNC_ERR(VelmErrOutOfMemory);
                    freeAll(slots, count);
                    free(textCodes);
                    endmntent(table);
                    return -1;
                }
                snprintf(slots[i]->mountPoint, sizeof(slots[i]->mountPoint), "%s", wanted);
            }
            snprintf(slots[i]->device, sizeof(slots[i]->device), "%s", entry.mnt_fsname);
            slots[i]->access = FSAccessFromOptions(entry.mnt_opts);
            textCodes[i] = FSTypeFromText(entry.mnt_type);
        }
    }
    endmntent(table);

    int filled = 0;
    for (int i = 0; i < count; ++i) {
        FSInfo *info = slots[i];
        if (info == nullptr) {
            continue;
        }
        struct statfs st;
        if (statfs(info->mountPoint, &st) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to statfs %s", info->mountPoint);
            VELMFSInfoFree(info);
            slots[i] = nullptr;
            continue;
        }
        uint64_t blockSize = static_cast<uint64_t>(st.f_bsize);
        info->availBytes = blockSize * static_cast<uint64_t>(st.f_bavail);
        info->totalBytes = blockSize * static_cast<uint64_t>(st.f_blocks);
        info->freeInodes = static_cast<uint64_t>(st.f_ffree);
        info->totalInodes = static_cast<uint64_t>(st.f_files);
        int code = textCodes[i] >= 0 ? textCodes[i] : FSTypeClassify(nullptr, static_cast<uint64_t>(st.f_type));
        if (code < 0) {
            VELMFSInfoFree(info);   // a filesystem of a kind that is not known here
            slots[i] = nullptr;
            continue;
        }
        info->fsType = code;
        ++filled;
    }
    free(textCodes);
    *out = slots;
    return filled;
}

int FSInfoGetAll(const SzList *mountPoints, FSInfo ***out)
{
    return FSInfoGetAllFrom(VELM_MOUNT_TABLE_PATH, mountPoints, out);
}
