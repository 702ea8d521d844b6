// A test stand-in for the key/value line reader's read (qarncKvRead): the
// first reads go through, then every read fails with the errno given.
#pragma once

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace testutil {

inline int gReadsLeft = 0;
inline int gReadErrno = 0;

inline ssize_t failingRead(int fd, void *buf, size_t count)
{
    if (gReadsLeft-- > 0) {
        return read(fd, buf, count);
    }
    errno = gReadErrno;
    return -1;
}

}  // namespace testutil
