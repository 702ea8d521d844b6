// Owning descriptors of the core library: a descriptor that closes once,
// when its owner goes or takes another, and is moved, never copied, so
// that no way out of a function leaks one or closes one twice.
#pragma once

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>
#include <utility>

class QARNCFd {
public:
    QARNCFd() = default;
    explicit QARNCFd(int fd) noexcept : fd_(fd) {}
    QARNCFd(const QARNCFd &) = delete;
    QARNCFd &operator=(const QARNCFd &) = delete;
    QARNCFd(QARNCFd &&other) noexcept : fd_(other.release()) {}
    QARNCFd &operator=(QARNCFd &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~QARNCFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it: the caller owns it now.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held, keeping errno as the failure before it
    // set it, and holds fd instead.
    void reset(int fd = -1) noexcept
    {
        int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd) {
            int e = errno;
            ::close(old);
            errno = e;
        }
    }
    // Closes now and tells how that went, for a file whose close can report
    // a failed write: 0, or -1 with errno.  Holds none afterwards.
    int close() noexcept
    {
        int old = release();
        return old < 0 ? 0 : ::close(old);
    }

private:
    int fd_ = -1;
};

// Hands the descriptor held to a stream (fdopen) or a listing (fdopendir),
// which closes it with its fclose or closedir: the holder holds none once
// the stream or listing is made, and keeps it (to close it when it goes,
// errno the failure's) when it cannot be.
inline FILE *QARNCFdStream(QARNCFd &fd, const char *mode) noexcept
{
    FILE *stream = fd ? fdopen(fd.get(), mode) : nullptr;
    if (stream != nullptr) {
        fd.release();
    }
    return stream;
}

inline DIR *QARNCFdListing(QARNCFd &fd) noexcept
{
    DIR *listing = fd ? fdopendir(fd.get()) : nullptr;
    if (listing != nullptr) {
        fd.release();
    }
    return listing;
}
