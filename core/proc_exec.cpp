#include "qarnc_proc.h"

// The argument list ends at the first NULL, so callers pass NULL for the
// arguments they do not need.
int QARNCExec(const char *path, const char *arg1, const char *arg2, const char *arg3, const char *arg4)
{
    return QARNCExecl(path, ExecDefaultFlags, arg1, arg2, arg3, arg4, static_cast<const char *>(nullptr));
}
