// The immutable attribute of a file or folder, for tests that need a step
// to fail as root: while it is set, nothing renames, removes or changes the
// entry, nor adds to or takes from the folder, whoever asks.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace sandbox {

// Sets (on) or clears the attribute of the entry at a host path, never
// through a link at its end; false, with errno, when that cannot be done.
inline bool setImmutable(const std::string &hostPath, bool on)
{
    int fd = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    int e = errno;
    if (fd >= 0) {
        close(fd);
    }
    errno = e;
    return ok;
}

// An entry made immutable by set(true) for a while, and mutable again at the
// latest when the holder goes, so that the test's folder can be removed
// whatever happened in between.
class ImmutableEntry {
public:
    explicit ImmutableEntry(std::string hostPath) : hostPath_(std::move(hostPath)) {}
    ~ImmutableEntry() { (void)setImmutable(hostPath_, false); }
    ImmutableEntry(const ImmutableEntry &) = delete;
    ImmutableEntry &operator=(const ImmutableEntry &) = delete;

    bool set(bool on) const { return setImmutable(hostPath_, on); }

private:
    std::string hostPath_;
};

}  // namespace sandbox
