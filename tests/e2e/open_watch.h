// A moment inside a run that no test point marks: every open of an entry
// of one folder of the appliance (a fanotify permission event on the
// folder's entries, answered by a process of the test's own) is held until
// the watch has looked at it, and at the open that a rule picks a user of
// the appliance acts first (renames, rewrites a file he owns), then the
// open goes on.  What the program under test opens there, by whom and in
// which order, is told afterwards.
#pragma once

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Which open the user acts at: the nth open (counted from 1) of an entry
// named `name` ("" any) by a process whose name begins with `opener` (""
// any; "a|b" either).
struct OpenRule {
    std::string name;
    std::string opener;
    int nth = 1;
};

// What the user does, in a process of his own (uid and gid `uid`, chrooted
// into the appliance, so that its paths are the appliance's): prepare runs
// before the watch begins (it may open files he owns), act at the open the
// rule picks (it must open nothing in the watched folder: that open would
// wait for the watch that waits for it).  Both run in that one process, so
// what prepare opened is act's.
struct UserAction {
    unsigned uid = 1000;
    std::function<void()> prepare;
    std::function<void()> act;
};

class OpenWatch {
public:
    // One open as the watch saw it: the entry's name and the opener's.
    struct Open {
        std::string name;
        std::string opener;
    };

    // Watches the appliance folder `folder` of a until the watch ends.
    OpenWatch(const sandbox::Appliance &a, const std::string &folder, OpenRule rule, UserAction user)
        : rule_(std::move(rule))
    {
        int ready[2], report[2], stop[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes for the watch");
        }
        const std::string root = a.root();
        const std::string host = a.host(folder);
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("the watch cannot be started");
        }
        if (pid_ == 0) {
            close(ready[0]);
            close(report[0]);
            close(stop[1]);
            _exit(watch(root, host, user, ready[1], report[1], stop[0]));
        }
        close(ready[1]);
        close(report[1]);
        close(stop[0]);
        report_ = report[0];
        stop_ = stop[1];
        char c = 0;
        ssize_t n = read(ready[0], &c, 1);
        close(ready[0]);
        if (n != 1 || c != 'r') {
            end();
            throw std::runtime_error("the watch of " + folder + " did not begin");
        }
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;
    ~OpenWatch() { end(); }

    // Ends the watch (the opens it held go on) and reads what it saw.
    void end()
    {
        if (pid_ <= 0) {
            return;
        }
        close(stop_);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(report_, buf, sizeof(buf))) > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
        close(report_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        failed_ = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        for (const std::string &line : sandbox::splitLines(text)) {
            if (line == "acted") {
                acted_ = true;
            } else if (size_t tab = line.find('\t'); tab != std::string::npos) {
                opens_.push_back({line.substr(0, tab), line.substr(tab + 1)});
            }
        }
    }

    bool acted() const { return acted_; }
    // The watch itself failed (the user's action among it).
    bool failed() const { return failed_; }
    const std::vector<Open> &opens() const { return opens_; }
    std::string shown() const
    {
        std::string out;
        for (const Open &o : opens_) {
            out += o.name + " by " + o.opener + "\n";
        }
        return out + (acted_ ? "the user acted\n" : "the user never acted\n");
    }

private:
    // The user's process: it acts each time it reads a byte, and answers
    // with one.
    static pid_t startUser(const std::string &root, const UserAction &user, int &command, int &done)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return -1;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(in[1]);
            close(out[0]);
            if (chroot(root.c_str()) != 0 || chdir("/") != 0 || setgroups(0, nullptr) != 0 ||
                setresgid(user.uid, user.uid, user.uid) != 0 || setresuid(user.uid, user.uid, user.uid) != 0) {
                _exit(70);
            }
            if (user.prepare) {
                user.prepare();
            }
            char c = 'p';
            if (write(out[1], &c, 1) != 1) {
                _exit(71);
            }
            while (read(in[0], &c, 1) == 1) {
                if (user.act) {
                    user.act();
                }
                if (write(out[1], &c, 1) != 1) {
                    _exit(72);
                }
            }
            _exit(0);
        }
        close(in[0]);
        close(out[1]);
        command = in[1];
        done = out[0];
        char c = 0;
        return pid > 0 && read(done, &c, 1) == 1 && c == 'p' ? pid : -1;
    }

    static std::string nameOf(int fd)
    {
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof(target) - 1);
        if (n <= 0) {
            return "?";
        }
        std::string path(target, static_cast<size_t>(n));
        return path.substr(path.rfind('/') + 1);
    }

    static std::string openerOf(pid_t pid)
    {
        char path[64], comm[64] = "";
        snprintf(path, sizeof(path), "/proc/%d/comm", static_cast<int>(pid));
        FILE *fp = fopen(path, "re");
        if (fp == nullptr) {
            return "?";
        }
        if (fgets(comm, sizeof(comm), fp) == nullptr) {
            comm[0] = '\0';
        }
        fclose(fp);
        comm[strcspn(comm, "\n")] = '\0';
        return comm;
    }

    bool openedBy(const std::string &opener) const
    {
        size_t from = 0;
        for (;;) {
            size_t bar = rule_.opener.find('|', from);
            const std::string prefix = rule_.opener.substr(from, bar == std::string::npos ? bar : bar - from);
            if (opener.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
            if (bar == std::string::npos) {
                return false;
            }
            from = bar + 1;
        }
    }

    // The watcher's process: 0 when it watched to its end.
    int watch(const std::string &root, const std::string &folder, const UserAction &user, int ready, int report,
              int stop) const
    {
        int command = -1, done = -1;
        pid_t userPid = startUser(root, user, command, done);
        int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (userPid < 0 || fan < 0 ||
            fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
            return 80;
        }
        if (write(ready, "r", 1) != 1) {
            return 81;
        }
        close(ready);
        std::string text;
        int seen = 0;
        bool acted = false;
        int result = 0;
        alignas(fanotify_event_metadata) char buf[8192];
        for (;;) {
            struct pollfd fds[2] = {{fan, POLLIN, 0}, {stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                result = 82;
                break;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                break;   // the test ended the watch
            }
            ssize_t len = read(fan, buf, sizeof(buf));
            if (len <= 0) {
                result = 83;
                break;
            }
            const auto *ev = reinterpret_cast<const fanotify_event_metadata *>(buf);
            for (; FAN_EVENT_OK(ev, len); ev = FAN_EVENT_NEXT(ev, len)) {
                if (ev->fd < 0) {
                    continue;
                }
                const std::string name = nameOf(ev->fd), opener = openerOf(ev->pid);
                text += name + "\t" + opener + "\n";
                bool picked = !acted && (rule_.name.empty() || name == rule_.name) && openedBy(opener) &&
                              ++seen == rule_.nth;
                if (picked) {
                    char c = 'a';
                    if (write(command, &c, 1) != 1 || read(done, &c, 1) != 1) {
                        result = 84;
                    }
                    acted = true;
                }
                struct fanotify_response answer = {ev->fd, FAN_ALLOW};
                if (write(fan, &answer, sizeof(answer)) != sizeof(answer)) {
                    result = 85;
                }
                close(ev->fd);
            }
        }
        close(command);
        int status = 0;
        waitpid(userPid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            result = result != 0 ? result : 86;
        }
        text += acted ? "acted\n" : "";
        if (write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            result = 87;
        }
        return result;
    }

    OpenRule rule_;
    pid_t pid_ = -1;
    int report_ = -1;
    int stop_ = -1;
    bool acted_ = false;
    bool failed_ = false;
    std::vector<Open> opens_;
};

}  // namespace
