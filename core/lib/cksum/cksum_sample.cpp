#include "cksum_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"

#include <sys/stat.h>

// Files without content to sample get fixed values per kind; a link is
// "sampled" by its offset alone.  The offset of a content sample is random
// when the caller gives no position (the writer), or the stored position
// minus the size (the reader), which gives the writer's offset back.
int QARNCCksumSample(const char *path, int64_t *position, int64_t *sum, int64_t *size)
{
    if (path == nullptr || position == nullptr || sum == nullptr || size == nullptr) {
        return VelmErrBadParameter;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        return VelmErrStatFailed;
    }
    return cksumSampleOf(st, -1, path, position, sum, size);
}
