/*
 * Builds one zeroed DiskInfo for a disk given by name or path, with a partition suffix allowed.
 * The location is parsed from the device as given. The name, path, model, size and logical block
 * size all come from the whole disk, with the suffix removed. Any failure frees the record and
 * returns -1; success returns 1 and the caller owns *out, with the temperature still 0.
 */
#include "disk_info.h"
#include "disk_internal.h"
#include "disk_model.h"
#include "disk_status_debug.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// src cut to the field (size - 1 characters and the terminator).
void CopyCut(char *field, size_t size, const char *src)
{
    // strnlen keeps the scan within the field, so a long or unterminated source is cut: with a
    // 16-byte field, at most 15 characters are copied. The size must be at least 1.
    size_t n = strnlen(src, size - 1);
    memcpy(field, src, n);
    field[n] = '\0';
}

}  // namespace

int VELMDiskInfoAlloc(const char *dev, DiskInfo **out)
{
    if (dev == nullptr || out == nullptr) {
        QARNC_LOG(LOG_ERR, "bad paramters");
        return -1;
    }
    DiskInfo *info = static_cast<DiskInfo *>(calloc(1, sizeof(DiskInfo)));
    if (info == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to calloc for %s, errno=%m", dev);
        return -1;
    }
    if (VELMDiskPathParse(dev, &info->location) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to parse disk path %s", dev);
        VELMDiskInfoFree(info);
        return -1;
    }
    char whole[128];
    if (VELMDiskPartitionNumRemove(dev, whole, sizeof(whole)) < 0) {
        VELMDiskInfoFree(info);
        return -1;
    }
    char path[128];
    const char *name = whole;
    // A "/dev/..." input keeps its path and takes the part after the prefix as the name; a bare
    // "sata1" gets "/dev/" prepended, giving the path "/dev/sata1" and the name "sata1".
    if (strncmp(whole, "/dev/", 5) == 0) {
        CopyCut(path, sizeof(path), whole);
        name = whole + 5;
    } else {
        memcpy(path, "/dev/", 5);
        CopyCut(path + 5, sizeof(path) - 5, whole);
    }
    CopyCut(info->name, sizeof(info->name), name);

    // The model is only described; a disk without one is still listed.
    VELMDiskLnxDiskGetModel(path, info->model, sizeof(info->model));

    char file[4096];
    velm_disk::SysBlockPath(path, "size", file, sizeof(file));
    FILE *fp = fopen(file, "re");
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to open %s", file);
        VELMDiskInfoFree(info);
        return -1;
    }
    unsigned long long sectors = 0;
    // EOF means there was nothing to read or the read failed, and the call fails. A non-numeric
    // first token leaves rc at 0, so the size becomes 0 but the call still succeeds.
    int rc = fscanf(fp, "%llu", &sectors);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (rc == EOF) {
        QARNC_LOG(LOG_ERR, "Failed to get size\n");
        VELMDiskInfoFree(info);
        return -1;
    }
    if (rc != 1) {
        sectors = 0;
    }
    // The sysfs size counts 512-byte sectors, hence the shift by 9: 1953525168 sectors gives
    // 1000204886016 bytes.
    info->size = static_cast<uint64_t>(sectors) << 9;

    // An erasing disk skips the block-size read, so its logicalBlockSize keeps the 0 that means
    // not read.
    if (VELMDiskIsSecureErasing(path) != 0) {
        // An erasing disk is left alone.
        info->secureErasing = 1;
    } else {
        info->secureErasing = 0;
        // This path is built from the record's name under /sys/block, not through SysBlockPath.
        snprintf(file, sizeof(file), "%s/%s/%s", "/sys/block", info->name, "queue/logical_block_size");
        fp = fopen(file, "re");
        if (fp == nullptr) {
            QARNC_LOG(LOG_ERR, "Fail to fopen [%s]. errno=%m", file);
            QARNC_LOG(LOG_ERR, "Fail to get disk logical block size");
            VELMDiskInfoFree(info);
            return -1;
        }
        char line[64];
        char *got = fgets(line, sizeof(line), fp);
        fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
        if (got == nullptr) {
            QARNC_LOG(LOG_ERR, "Fail to get disk logical block size");
            QARNC_LOG(LOG_ERR, "Fail to get disk logical block size");
            VELMDiskInfoFree(info);
            return -1;
        }
        // strtol of text with no leading number gives 0, which is kept without an error.
        info->logicalBlockSize = static_cast<int>(strtol(line, nullptr, 10));
    }
    CopyCut(info->path, sizeof(info->path), path);
    *out = info;
    return 1;
}
