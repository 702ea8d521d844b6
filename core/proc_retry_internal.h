// Private helper of the interrupted-call retries.
#pragma once

#include <cerrno>

namespace qarnc_proc {

// Calls op up to three times while it fails with EINTR (failed() judges its
// result); errno is left as it was on entry, the caller judges the result.
template <typename Op, typename Failed>
auto retryInterrupted(Op op, Failed failed)
{
    const int saved = errno;
    errno = 0;
    auto result = op();
    for (int tries = 1; tries < 3 && failed(result) && errno == EINTR; ++tries) {
        errno = 0;
        result = op();
    }
    errno = saved;
    return result;
}

}  // namespace qarnc_proc
