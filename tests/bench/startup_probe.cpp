// Starts two programs one after the other, round after round (the first of
// each round changing, so that neither always finds the other's pages
// warm), with their output going nowhere, and prints for each what its
// starts cost: the page faults the kernel counted for it (ru_minflt and
// ru_majflt of the child) and the wall time from the spawn to its end.
//
//   startup_probe spawn|fork ROUNDS PROGRAM [ARG...] -- PROGRAM [ARG...]
//
// One line per program: "<program> faults <median> <min> <max> us <median> <min>".
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Sample {
    long faults;
    long us;
};

long nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000L + ts.tv_nsec / 1000;
}

// Spawned (posix_spawn: the child shares the probe's memory until it
// execs, so that only the program's own faults count), or forked, as a
// shell starts a program (the child's copy-on-write faults before the exec
// count as well).
bool once(char **argv, bool forked, std::vector<Sample> &out)
{
    long start = nowUs();
    pid_t pid;
    if (forked) {
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], argv);
            _exit(127);
        }
        if (pid < 0) {
            perror("startup_probe: fork");
            return false;
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            fprintf(stderr, "startup_probe: cannot start %s: %s\n", argv[0], strerror(err));
            return false;
        }
    }
    int status = 0;
    rusage use{};
    while (wait4(pid, &status, 0, &use) < 0) {
        if (errno != EINTR) {
            perror("startup_probe: wait4");
            return false;
        }
    }
    long us = nowUs() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        fprintf(stderr, "startup_probe: %s did not exit\n", argv[0]);
        return false;
    }
    out.push_back({use.ru_minflt + use.ru_majflt, us});
    return true;
}

template <typename F> long pick(std::vector<Sample> s, F field, double at)
{
    std::sort(s.begin(), s.end(), [&](const Sample &a, const Sample &b) { return field(a) < field(b); });
    return field(s[static_cast<size_t>(at * static_cast<double>(s.size() - 1))]);
}

void report(const char *name, const std::vector<Sample> &s)
{
    auto faults = [](const Sample &x) { return x.faults; };
    auto us = [](const Sample &x) { return x.us; };
    printf("%s faults %ld %ld %ld us %ld %ld\n", name, pick(s, faults, 0.5), pick(s, faults, 0), pick(s, faults, 1),
           pick(s, us, 0.5), pick(s, us, 0));
}

}  // namespace

int main(int argc, char **argv)
{
    int split = 0;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            split = i;
        }
    }
    const bool forked = argc > 1 && strcmp(argv[1], "fork") == 0;
    int rounds = argc > 2 ? atoi(argv[2]) : 0;
    if ((!forked && (argc < 2 || strcmp(argv[1], "spawn") != 0)) || rounds < 1 || split < 4 || split + 1 >= argc) {
        fprintf(stderr, "usage: startup_probe spawn|fork ROUNDS PROGRAM [ARG...] -- PROGRAM [ARG...]\n");
        return 2;
    }
    argv[split] = nullptr;
    char **programs[2] = {argv + 3, argv + split + 1};
    std::vector<Sample> samples[2];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            int which = (r + k) % 2;
            if (!once(programs[which], forked, samples[which])) {
                return 1;
            }
        }
    }
    report(programs[0][0], samples[0]);
    report(programs[1][0], samples[1]);
    return 0;
}
