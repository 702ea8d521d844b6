// The run lock, which keeps a second update from starting while one runs,
// the search for its holder that a refused run names, and the programs that
// write for a run and keep the lock while they work.  The refusals are
// logged under the program's entry, where the appliance's log readers know
// them.
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"
#include "updt_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// UPDT_RUN_LOCK_FILE in its parts: each is opened below the one before, so
// that no link and no other user's entry can stand in for one of them.
constexpr const char kLockParent[] = "/run";
constexpr const char kLockDirName[] = "updater";
constexpr const char kLockFileName[] = "update.lock";

// A directory that no other user can change: root's, and writable by no one
// else (or, for the parent, sticky, so that root's entries in it stay root's).
bool rootsOwnDirectory(int fd, bool stickyWillDo)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        return false;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (stickyWillDo && (st.st_mode & S_ISVTX) != 0);
}

// The lock file's descriptor, or none with the reason in why.
QARNCFd openRunLock(const char *&why)
{
    why = "not root's own";
    QARNCFd parent(open(kLockParent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent) {
        why = strerror(errno);
        return QARNCFd();
    }
    if (!rootsOwnDirectory(parent.get(), true)) {
        return QARNCFd();   // nothing made in a directory that others may change
    }
    if (mkdirat(parent.get(), kLockDirName, 0700) != 0 && errno != EEXIST) {
        why = strerror(errno);
        return QARNCFd();
    }
    QARNCFd dir(openat(parent.get(), kLockDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        why = strerror(errno);
        return QARNCFd();
    }
    if (!rootsOwnDirectory(dir.get(), false)) {
        return QARNCFd();   // planted, or made writable for others
    }
    QARNCFd fd(openat(dir.get(), kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        why = strerror(errno);
        return QARNCFd();
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        return QARNCFd();
    }
    return fd;
}

// How much of the kernel's tables the search for the lock's holder reads:
// it runs only for a run that is refused, and must end whatever runs.
constexpr int kHolderMaxProcesses = 8192;
constexpr int kHolderMaxFds = 4096;
constexpr int kHolderMaxLockLines = 4096;

// Whether process pid (as this process's /proc shows it) has the file of
// st open.
bool hasOpen(long pid, const struct stat &st)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%ld/fd", pid);
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    int seen = 0;
    for (struct dirent *e; !found && seen < kHolderMaxFds && (e = readdir(dir)) != nullptr; ++seen) {
        struct stat fst;
        found = e->d_name[0] != '.' && fstatat(dirfd(dir), e->d_name, &fst, 0) == 0 && fst.st_dev == st.st_dev &&
                fst.st_ino == st.st_ino;
    }
    closedir(dir);
    return found;
}

// The process that took the flock on the file of st, by /proc/locks (its
// pid as this process's pid namespace sees it; 0 when it is not seen
// there or has ended).
long lockTaker(const struct stat &st)
{
    FILE *locks = fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return 0;
    }
    long taker = 0;
    char line[256];
    for (int n = 0; taker == 0 && n < kHolderMaxLockLines && fgets(line, sizeof(line), locks) != nullptr; ++n) {
        char type[16], kind[16], mode[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        if (sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", type, kind, mode, &pid, &major, &minor, &ino) == 7 &&
            strcmp(type, "FLOCK") == 0 && major == major(st.st_dev) && minor == minor(st.st_dev) &&
            ino == static_cast<unsigned long long>(st.st_ino)) {
            taker = pid;
        }
    }
    fclose(locks);  // NOLINT(cert-err33-c) read only: nothing to lose
    return taker;
}

// Who holds the run lock of fd: the process that took it while it still
// has the file open, or else another process that has it open (a writer
// that a killed run left working keeps it).  "pid N (program)", or "".
std::string runLockHolder(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return "";
    }
    const long self = getpid();
    long holder = lockTaker(st);
    if (holder <= 0 || holder == self || !hasOpen(holder, st)) {
        holder = 0;
        DIR *proc = opendir("/proc");
        int seen = 0;
        for (struct dirent *e; proc != nullptr && holder == 0 && seen < kHolderMaxProcesses &&
                               (e = readdir(proc)) != nullptr;) {
            char *end = nullptr;
            long pid = strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != '\0' || pid <= 0) {
                continue;
            }
            ++seen;
            if (pid != self && hasOpen(pid, st)) {
                holder = pid;
            }
        }
        if (proc != nullptr) {
            closedir(proc);
        }
    }
    if (holder == 0) {
        return "";
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/%ld/comm", holder);
    char comm[64] = "";
    if (FILE *f = fopen(path, "re")) {
        if (fgets(comm, sizeof(comm), f) == nullptr) {
            comm[0] = '\0';
        }
        fclose(f);  // NOLINT(cert-err33-c) read only: nothing to lose
    }
    comm[strcspn(comm, "\n")] = '\0';
    return "pid " + std::to_string(holder) + " (" + (comm[0] != '\0' ? comm : "?") + ")";
}

}  // namespace

int UPDTRunLockTake()
{
    QARNC_LOG_SITE("updater.cpp");
    // The lock, once taken, is the process's: the held descriptor.
    if (QARNCProcHeldFdGet() >= 0) {
        return 0;
    }
    const char *why = nullptr;
    QARNCFd fd = openRunLock(why);
    if (!fd) {
        QARNC_LOG(LOG_ERR, "cannot take the update lock %s: %s", UPDT_RUN_LOCK_FILE, why);
        return -1;
    }
    int rc;
    while ((rc = flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            const std::string holder = runLockHolder(fd.get());
            if (holder.empty()) {
                QARNC_LOG(LOG_ERR, "another update is running (%s is locked), this one ends at once; its holder is not"
                          " known", UPDT_RUN_LOCK_FILE);
            } else {
                QARNC_LOG(LOG_ERR, "another update is running (%s is locked), this one ends at once; it is held by %s",
                          UPDT_RUN_LOCK_FILE, holder.c_str());
            }
            return 1;
        }
        QARNC_LOG(LOG_ERR, "cannot take the update lock %s: %s", UPDT_RUN_LOCK_FILE, strerror(errno));
        return -1;
    }
    // Kept open to the end of the process; of the programs it runs only the
    // run's writers inherit it.
    QARNCProcHeldFdSet(fd.release());
    return 0;
}

int UPDTSystemAsWriter(const char *command)
{
    int held = QARNCProcHeldFdGet();
    if (held >= 0) {
        (void)fcntl(held, F_SETFD, 0);
    }
    int status = system(command);
    if (held >= 0) {
        (void)fcntl(held, F_SETFD, FD_CLOEXEC);
    }
    return status;
}
