/*
 * Serializes one DiskInfo as a fixed-size DiskEnumCacheRecord written to an open stream. The
 * location numbers, size, temperature and block size are copied as they are, and name, path and
 * model go into fixed-width text fields. Returns 0, or -1 with the error recorded on a null
 * argument or a short write.
 */
#include "disk_info.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>

namespace {

// The text up to its end, NUL-padded to the field.
void CopyField(char *field, const char *text, size_t size)
{
    size_t n = strnlen(text, size);
    memcpy(field, text, n);
}

}  // namespace

int VELMDiskInfoEnumRecordWrite(FILE *fp, const DiskInfo *info)
{
    if (fp == nullptr || info == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    DiskEnumCacheRecord rec;
    // CopyField writes only the text's own bytes, so this zeroing supplies the NUL padding after
    // each text; a text of the field's size or longer fills the field with no terminator.
    memset(&rec, 0, sizeof(rec));
    rec.index = info->location.index;
    rec.slot = info->location.slot;
    rec.container = info->location.container;
    rec.containerIndex = info->location.containerIndex;
    rec.partition = info->location.partition;
    CopyField(rec.name, info->name, sizeof(rec.name));
    CopyField(rec.path, info->path, sizeof(rec.path));
    CopyField(rec.model, info->model, sizeof(rec.model));
    rec.size = info->size;
    rec.temperature = info->temperature;
    rec.logicalBlockSize = info->logicalBlockSize;
    if (fwrite(&rec, sizeof(rec), 1, fp) != 1) {
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    return 0;
}
