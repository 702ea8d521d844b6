// The processes of one run in the appliance, below the test process:
//
//   namespace child: unshare(pid, mount, ipc, uts), mounts private again
//     └ init (pid 1): /proc, /proc/sys/kernel, the /dev/log receiver,
//         │            the time limit, the result files
//         └ worker: chroot, cwd, standard streams, then exec or the function
//
// A run of a function forks them from the test process.  A run of a program
// starts them in sandbox_enter, a small static program, so that the test
// process (large, and larger still under the sanitizers) is not copied three
// times for each program it runs.
//
// The children cannot throw: a fixture failure is written to the run's error
// file and the test process throws it.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sandbox::chain {

// The status of a run whose fixture failed (its error file says why).
constexpr int kFixtureFailed = 125;

struct RunFiles {
    std::string out, err, syslog, result, error;
};

int pidfdOpen(pid_t pid);   // -1 and errno

// Runs body as the worker of a run in the root and ends with its status;
// testProcess must be the caller's parent, whose death ends the run.
[[noreturn]] void namespaceChild(pid_t testProcess, const std::string &root, const std::string &kernelDir,
                                 const std::string &procFilesDir, const std::string &cwd, const RunFiles &files,
                                 int timeoutSeconds, const std::function<int()> &body);

// The worker's body of a run of a program: execs argv, or says why not and
// returns 127.
int execProgram(const std::vector<std::string> &argv);

}  // namespace sandbox::chain
