#include "qarnc_err.h"
#include "credential_internal.h"
#include "proc_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

struct Mode {
    bool read = false;
    bool write = false;
    bool errOnly = false;
    bool both = false;
    bool cloexec = false;
    bool fileOwner = false;
    bool childDir = false;

    bool outOnPipe() const { return read && !errOnly; }
    bool errOnPipe() const { return read && (errOnly || both); }
};

// Exactly one of 'r' and 'w', in any order with the other letters.  'E'
// and 'B' only matter with 'r', and error-only wins over both.
bool parseMode(const char *text, Mode *mode)
{
    for (const char *c = text; *c != '\0'; ++c) {
        switch (*c) {
        case PopenRead: mode->read = true; break;
        case PopenWrite: mode->write = true; break;
        case PopenStderrOnly: mode->errOnly = true; break;
        case PopenStdoutStderr: mode->both = true; break;
        case PopenCloexec: mode->cloexec = true; break;
        case PopenFileOwner: mode->fileOwner = true; break;
        case PopenChildDir: mode->childDir = true; break;
        default: return false;
        }
    }
    return mode->read != mode->write;
}

void clearCloexec(int fd)
{
    if (fcntl(fd, F_SETFD, 0) != 0) {
        QARNC_LOG(LOG_ERR, "fcntl failed, %m");
    }
}

// The pipe end onto a standard descriptor; where it already has that
// number it only has to survive the exec.
void pipeOnto(int fd, int target)
{
    if (fd == target) {
        clearCloexec(fd);
    } else {
        dup2(fd, target);
    }
}

[[noreturn]] void runChild(const char *path, char *const argv[], const Mode &mode, int childEnd)
{
    const bool outOnPipe = mode.outOnPipe();
    const bool errOnPipe = mode.errOnPipe();
    if (mode.write) {
        pipeOnto(childEnd, STDIN_FILENO);
    }
    if (outOnPipe) {
        pipeOnto(childEnd, STDOUT_FILENO);
    }
    if (errOnPipe) {
        pipeOnto(childEnd, STDERR_FILENO);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        if (!mode.write) {
            dup2(null, STDIN_FILENO);
        }
        if (!outOnPipe) {
            dup2(null, STDOUT_FILENO);
        }
        if (!errOnPipe) {
            dup2(null, STDERR_FILENO);
        }
        if (null > STDERR_FILENO) {
            close(null);
        }
    }
    // No other popen pipe stays open in the program.
    for (PopenRecord *r = qarnc_proc::gPopenList; r != nullptr; r = r->next) {
        int fd = fileno(r->stream);
        if (fd > STDERR_FILENO) {
            close(fd);
        }
    }
    if (mode.childDir && QARNCProcChildDirGet() >= 0 && fchdir(QARNCProcChildDirGet()) != 0) {
        _exit(qarnc_proc::kPopenExecFailedStatus);   // not in its directory, it would act on another
    }
    if (!mode.fileOwner || qarnc_cred::switchToExecutableOwner(path, true, true)) {
        execv(path, argv);
    }
    _exit(qarnc_proc::kPopenExecFailedStatus);
}

}  // namespace

FILE *QARNCPopenArgv(const char *path, const char *mode, char *const argv[])
{
    Mode m;
    if (path == nullptr || mode == nullptr || argv == nullptr || !parseMode(mode, &m)) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        QARNC_ERR(VelmErrSystemCall);
        return nullptr;
    }
    const int own = m.read ? fds[0] : fds[1];
    const int childEnd = m.read ? fds[1] : fds[0];
    PopenRecord *record = static_cast<PopenRecord *>(calloc(1, sizeof(PopenRecord)));
    if (record == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    // The stream exists before the fork, so that nothing can fail once the
    // child runs (which would leave it unreaped).
    FILE *stream = fdopen(own, m.read ? "r" : "w");
    if (stream == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        close(fds[0]);
        close(fds[1]);
        free(record);
        return nullptr;
    }

    fflush(nullptr);  // NOLINT(cert-err33-c) keeps buffers from being written twice
    qarnc_proc::popenListLock();
    pid_t pid;
    int fcntlErrno = 0;
    if (m.fileOwner) {
        // The credential switch needs the user database: a forked child.
        pid = fork();
        if (pid == 0) {
            runChild(path, argv, m, childEnd);
        }
    } else {
        std::vector<int> listed;
        for (PopenRecord *r = qarnc_proc::gPopenList; r != nullptr; r = r->next) {
            listed.push_back(fileno(r->stream));
        }
        qarnc_proc::SpawnPlan plan;
        plan.path = path;
        plan.argv = argv;
        plan.envp = environ;
        plan.pipeFd = childEnd;
        plan.pipeOnStdin = m.write;
        plan.pipeOnStdout = m.outOnPipe();
        plan.pipeOnStderr = m.errOnPipe();
        plan.popenFds = listed.data();
        plan.popenFdCount = listed.size();
        plan.failStatus = qarnc_proc::kPopenExecFailedStatus;
        if (m.childDir) {
            plan.flags |= ForkChdirChildDir;
            plan.childDir = QARNCProcChildDirGet();
        }
        pid = qarnc_proc::spawnChild(plan);
        fcntlErrno = plan.fcntlErrno;
    }
    record->pid = pid;
    qarnc_proc::popenListUnlock();
    if (fcntlErrno != 0) {
        errno = fcntlErrno;
        QARNC_LOG(LOG_ERR, "fcntl failed, %m");
    }

    close(childEnd);
    if (pid < 0) {
        QARNC_ERR(VelmErrForkFailed);
        fclose(stream);  // NOLINT(cert-err33-c) the child's status is the result
        free(record);
        return nullptr;
    }
    record->stream = stream;
    qarnc_proc::popenListLock();
    record->next = qarnc_proc::gPopenList;
    qarnc_proc::gPopenList = record;
    qarnc_proc::popenListUnlock();
    // Only once it is listed: children of later popen calls close it.
    if (!m.cloexec) {
        clearCloexec(own);
    }
    return stream;
}
