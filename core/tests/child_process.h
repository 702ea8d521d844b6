// Test helpers: running a piece of test code in a forked child, so that what
// it changes in its process (ids, environment, directory, signals) stays
// out of the test process, and small file helpers and temporary folders.
#pragma once

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// fn's result as the child's exit status; 128 + signal when it was killed,
// -1 when it could not be started.  The child never returns into the test.
inline int inChild(const std::function<int()> &fn)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        alarm(30);
        _exit(fn());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts fn in a forked child that writes fn's text to a pipe (what it
// changes in its process stays there): the child's pid, with the pipe's
// reading end in *readFd; -1 when the child could not be started.
inline pid_t startReportingChild(const std::function<std::string()> &fn, int *readFd)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        close(fds[0]);
        std::string text = fn();
        ssize_t done = 0;
        while (done < static_cast<ssize_t>(text.size())) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += n;
        }
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    *readFd = fds[0];
    return pid;
}

// fn's text as written by a forked child through a pipe (what it changes
// in its process stays there); "" when the child could not be started.
inline std::string reportFromChild(const std::function<std::string()> &fn)
{
    int fd = -1;
    pid_t pid = startReportingChild(fn, &fd);
    if (pid < 0) {
        return "";
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory under /tmp, removed with its content at the end.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/qarnctestXXXXXX";
        path_ = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // The names in the folder, e.g. to see that no temporary file stays behind.
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") {
                    out.insert(n);
                }
            }
            closedir(d);
        }
        return out;
    }

private:
    std::string path_;
};

}  // namespace testutil
