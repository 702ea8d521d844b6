#include "qarnc.h"

#include <cerrno>

char *QARNCProcFgets(char *buf, int size, FILE *stream)
{
    if (buf == nullptr || size <= 0 || stream == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    const int saved = errno;
    char *got = nullptr;
    for (int tries = 0; tries < 3; ++tries) {
        errno = 0;
        got = fgets(buf, size, stream);
        if (got != nullptr || errno != EINTR) {
            break;
        }
    }
    errno = saved;
    return got;
}
