// Test helper: another process that holds a flock on a file until released.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

class LockHolder {
public:
    // Holds `operation` (LOCK_SH or LOCK_EX) on path once the constructor
    // returns; held() tells whether it got the lock.
    LockHolder(const std::string &path, int operation)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            alarm(60);
            int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
            char ok = fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(release[0], &c, 1);   // until the parent releases or ends
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char ok = 'n';
        if (pid_ > 0 && read(ready[0], &ok, 1) == 1) {
            held_ = ok == 'y';
        }
        close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool held() const { return held_; }
    void release()
    {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Whether another process could take `operation` on path right now.
inline bool otherProcessCanLock(const std::string &path, int operation)
{
    LockHolder probe(path, operation);
    return probe.held();
}

}  // namespace testutil
