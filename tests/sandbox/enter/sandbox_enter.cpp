// Starts one run of a program in the sandbox appliance for the test process
// (Appliance::run):
//   sandbox_enter TEST-PID ROOT KERNEL-DIR PROC-FILES-DIR CWD
//                 OUT ERR SYSLOG RESULT ERROR TIME-LIMIT PROGRAM [ARG...]
// It becomes the run's namespace child (sandbox_chain.h) and ends with the
// run's status.  Small, static and never sanitized: the test process starts
// it instead of copying itself for every program a test runs.
#include "sandbox_chain.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    constexpr int kProgram = 12;
    if (argc <= kProgram) {
        fprintf(stderr, "sandbox_enter: too few arguments\n");
        return sandbox::chain::kFixtureFailed;
    }
    sandbox::chain::RunFiles files{argv[6], argv[7], argv[8], argv[9], argv[10]};
    std::vector<std::string> program(argv + kProgram, argv + argc);
    sandbox::chain::namespaceChild(static_cast<pid_t>(strtol(argv[1], nullptr, 10)), argv[2], argv[3], argv[4],
                                   argv[5], files, atoi(argv[11]),
                                   [&program] { return sandbox::chain::execProgram(program); });
}
