// What a program started by the library's runners finds of its process,
// for the tests of the fork step and of the runners:
//   child_view REPORT EXTRA-FD CALLER-PID
// writes "key=value" lines into REPORT (through REPORT.tmp, renamed, so that
// a reader never sees half of it): the environment, the working directory,
// whether EXTRA-FD is open, the standard streams, the session, the nice
// value, whether the parent is CALLER-PID, and the state of SIGUSR1,
// SIGUSR2 and SIGHUP.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The hexadecimal signal set of a line of /proc/self/status.
unsigned long long statusMask(const std::string &key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 16);
        }
    }
    return 0;
}

std::string signalState(int sig, unsigned long long ignored, unsigned long long blocked)
{
    unsigned long long bit = 1ULL << (sig - 1);
    std::string state = (ignored & bit) ? "ignored" : "default";
    return state + ((blocked & bit) ? "+blocked" : "");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: child_view REPORT EXTRA-FD CALLER-PID\n");
        return 2;
    }
    const std::string report = argv[1];
    const int extraFd = atoi(argv[2]);
    const pid_t caller = static_cast<pid_t>(atol(argv[3]));

    extern char **environ;
    std::vector<std::string> env;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    std::sort(env.begin(), env.end());
    std::string text = "env=";
    for (size_t i = 0; i < env.size(); i++) {
        text += (i ? ";" : "") + env[i];
    }
    char cwd[4096] = "";
    text += std::string("\ncwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?");
    std::vector<int> fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (struct dirent *entry = readdir(d)) {
            if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(d)) {
                fds.push_back(atoi(entry->d_name));
            }
        }
        closedir(d);
    }
    text += "\nextra=" + std::string(fcntl(extraFd, F_GETFD) >= 0 ? "open" : "closed");
    text += "\nhighfds=" + std::to_string(std::count_if(fds.begin(), fds.end(), [&](int fd) { return fd > 2 && fd != extraFd; }));
    text += "\nstdio=";
    for (int fd = 0; fd <= 2; fd++) {
        char link[256] = "";
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
        std::string target = n > 0 ? link : "closed";
        if (target.rfind("pipe:", 0) == 0) {
            target = "pipe";
        }
        text += target + (fd < 2 ? "," : "");
    }
    text += std::string("\nsession=") + (getsid(0) == getpid() ? "own" : "inherited");
    errno = 0;
    text += "\nnice=" + std::to_string(getpriority(PRIO_PROCESS, 0));
    text += std::string("\nparent=") + (getppid() == caller ? "caller" : "other");
    unsigned long long ignored = statusMask("SigIgn");
    unsigned long long blocked = statusMask("SigBlk");
    text += "\nsignals=usr1:" + signalState(SIGUSR1, ignored, blocked) + ",usr2:" + signalState(SIGUSR2, ignored, blocked) +
            ",hup:" + signalState(SIGHUP, ignored, blocked);
    text += "\n";

    const std::string tmp = report + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "w");
    if (fp == nullptr || fputs(text.c_str(), fp) < 0 || fclose(fp) != 0) {
        return 3;
    }
    return rename(tmp.c_str(), report.c_str()) == 0 ? 0 : 3;
}
