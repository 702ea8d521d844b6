#include "qarnc_cksum.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (S_ISBLK(st.st_mode)) {
        *size = 0;
        *position = 0x75;
        *sum = 0x9F8;
        return 0;
    }
    if (S_ISCHR(st.st_mode)) {
        *size = 0;
        *position = 0x82;
        *sum = 0x716;
        return 0;
    }
    if (S_ISFIFO(st.st_mode)) {
        *size = 0;
        *position = 0x33;
        *sum = 0x720;
        return 0;
    }
    const int64_t fileSize = st.st_size;
    if (fileSize == 0) {
        *size = 0;
        *position = 0;
        *sum = 0xACF;
        return 0;
    }

    int64_t offset;
    if (*position < 0) {
        offset = random() % fileSize;
    } else {
        offset = *position - fileSize;
        if (offset < 0) {
            return VelmErrBadSamplePos;
        }
    }

    if (S_ISLNK(st.st_mode)) {
        *size = fileSize;
        *position = offset;
        *sum = offset;
        return 0;
    }

    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return VelmErrOpenFailed;
    }
    // Four bytes that lie wholly inside the file.
    if (offset + 3 >= fileSize) {
        if (offset > 3) {
            offset -= 4;
        } else {
            offset = fileSize < 4 ? 0 : fileSize - 4;
        }
    }
    if (lseek(fd, offset, SEEK_SET) != offset) {
        close(fd);
        return VelmErrSeekFailed;
    }
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t want = fileSize < 4 ? static_cast<size_t>(fileSize) : 4;
    size_t got = 0;
    while (got < want) {
        ssize_t n = QARNCProcRead(fd, bytes + got, want - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < want) {
        return VelmErrReadFailed;
    }
    *size = fileSize;
    *position = offset;
    *sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    return 0;
}
