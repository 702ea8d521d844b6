#include "proc_internal.h"
#include "credential_internal.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qarnc_proc {

ChildWaitScope::ChildWaitScope()
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    changed_ = sigaction(SIGCHLD, &dfl, &saved_) == 0;
}

ChildWaitScope::~ChildWaitScope()
{
    if (changed_) {
        sigaction(SIGCHLD, &saved_, nullptr);
    }
}

pid_t waitChild(pid_t pid, int *status)
{
    pid_t r;
    do {
        r = waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

char **argvFromList(const char *path, va_list ap)
{
    va_list count;
    va_copy(count, ap);
    size_t n = 0;
    while (va_arg(count, const char *) != nullptr) {
        n++;
    }
    va_end(count);
    char **argv = static_cast<char **>(calloc(n + 2, sizeof(char *)));
    if (argv == nullptr) {
        return nullptr;
    }
    argv[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= n; i++) {
        argv[i] = const_cast<char *>(va_arg(ap, const char *));
    }
    return argv;
}

int runListed(const char *path, va_list ap, int flags, RunFrom from, int *err)
{
    char **argv = argvFromList(path, ap);
    if (argv == nullptr) {
        *err = VelmErrOutOfMemory;
        return -1;
    }
    int result = runProgram(path, argv, flags, from);
    free(argv);
    *err = result < 0 ? VelmErrOperationFailed : 0;
    return result;
}

namespace {

// The fork step's preparation without the fork (see spawnChild).
int spawnProgram(const char *path, char *const argv[], int flags, RunFrom from)
{
    SpawnPlan plan;
    plan.path = path;
    plan.execFd = from.execFd;
    plan.argv = argv;
    plan.flags = flags;
    if (from.input >= 0) {
        plan.pipeFd = from.input;
        plan.pipeOnStdin = true;
    }
    std::string pathEntry;
    char *pathOnly[2] = {nullptr, nullptr};
    plan.envp = environ;
    if (flags & ForkKeepPathOnly) {
        if (const char *value = getenv("PATH")) {
            pathEntry = std::string("PATH=") + value;
            pathOnly[0] = pathEntry.data();
        }
        plan.envp = pathOnly;
    }
    if (flags & (ForkCloseLockFiles | ForkCloseAllFds)) {
        spawnCollectLockFds(plan);
    }
    if (flags & ForkKeepHeldFd) {
        plan.heldFd = QARNCProcHeldFdGet();
    }
    if (flags & ForkChdirChildDir) {
        plan.childDir = QARNCProcChildDirGet();
    }
    // Buffered output stays the caller's, written once, as with a fork.
    fflush(nullptr);  // NOLINT(cert-err33-c) keeps buffers from being written twice
    pid_t pid = spawnChild(plan);
    if (pid < 0) {
        QARNC_ERR(VelmErrForkFailed);
        return -1;
    }
    return pid;
}

}  // namespace

int runProgram(const char *path, char *const argv[], int flags, RunFrom from)
{
    ChildWaitScope scope;
    int pid;
    if ((flags & ~kSpawnFlags) == 0) {
        pid = spawnProgram(path, argv, flags, from);
    } else {
        pid = QARNCProcForkFlags(flags);
        if (pid == 0) {
            // A program started for another user must not be able to make
            // itself root again, so the switch is always permanent here.
            if (from.execFd >= 0) {
                execOpenFile(from.execFd, argv, environ);
            } else if ((flags & ExecAsFileOwner) == 0 || qarnc_cred::switchToExecutableOwner(path, true, true)) {
                execv(path, argv);
            }
            _exit(kExecFailedStatus);
        }
    }
    if (pid < 0) {
        return -1;
    }
    if ((flags & ForkDetach) != 0) {
        return 0;   // the middle child exited well; the program runs on its own
    }
    int status = 0;
    if (waitChild(pid, &status) < 0) {
        return -1;   // also ECHILD: the status of the program is unknown
    }
    if ((status & 0x7f) != 0) {
        return -1;
    }
    return WEXITSTATUS(status);
}


void stdioToDevNull()
{
    // Not close-on-exec: when it lands on 0, 1 or 2 it stays there.
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) {
        close(fd);
    }
}

bool closeListedDescriptorsFrom(int lowest, int keep)
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return false;
    }
    int own = dirfd(dir);
    while (struct dirent *entry = readdir(dir)) {
        char *end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd >= lowest && fd != own && fd != keep) {
            close(static_cast<int>(fd));
        }
    }
    closedir(dir);
    return true;
}

void closeDescriptorsFrom(int lowest, int keep)
{
    bool ranged = keep >= lowest ? (keep == lowest || close_range(static_cast<unsigned>(lowest),
                                                                  static_cast<unsigned>(keep - 1), 0) == 0) &&
                                       close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0
                                 : close_range(static_cast<unsigned>(lowest), ~0U, 0) == 0;
    if (ranged) {
        return;
    }
    // Kernels without close_range: close what is open, not every number
    // that the limit allows; only without /proc is every number tried.
    if (closeListedDescriptorsFrom(lowest, keep)) {
        return;
    }
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = lowest; fd < max; fd++) {
        if (fd != keep) {
            close(static_cast<int>(fd));
        }
    }
}


PopenRecord *gPopenList = nullptr;

namespace {

int gPopenListLockWord = 0;   // 0 free, 1 held

}  // namespace

void popenListLock()
{
    // A fork made while another thread holds the lock must not leave it
    // held in the child.  Registered before the lock is first taken, not
    // by a constructor at the start of every program that links the list.
    static const bool forkHandlerRegistered = pthread_atfork(nullptr, nullptr, popenListUnlock) == 0;
    (void)forkHandlerRegistered;
    for (;;) {
        for (int i = 0; i < 65536; i++) {
            if (__atomic_exchange_n(&gPopenListLockWord, 1, __ATOMIC_ACQUIRE) == 0) {
                return;
            }
        }
        sched_yield();
    }
}

void popenListUnlock()
{
    __atomic_store_n(&gPopenListLockWord, 0, __ATOMIC_RELEASE);
}

}  // namespace qarnc_proc
