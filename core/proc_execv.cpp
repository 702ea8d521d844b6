/*
 * Runs path with standard streams on /dev/null; wait 0 detaches it and returns 0.
 */
#include "proc_internal.h"

int QARNCExecv(const char *path, char *const argv[], int wait)
{
    if (path == nullptr || argv == nullptr) {
        return -1;
    }
    return qarnc_proc::runProgram(path, argv, ForkStdioNull | (wait != 0 ? 0 : ForkDetach));
}
