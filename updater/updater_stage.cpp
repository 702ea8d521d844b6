// The system archive on the volume: "hda1.tgz" of the update directory is
// decompressed to "VelmUpgrade.tar" or moved unchanged to
// "VelmUpgrade.tar.gz" (the next boot looks for exactly these names, and
// "hda1.tgz" is xz data despite its name), with the one checksum line that
// the next boot verifies; the package, index and image archives and the SAS
// tool follow.
//
// The staging is one transaction.  It is built apart, in a folder of root's
// own beside the staged names, while the volume's root stays as it is; the
// run's journal (in its backup folder) records how far it got and every
// entry it moved or copied out of the update directory, each record on the
// disk before the step it announces, and, once the staging is whole, the
// entries that were taken whole.  The commit (updater_commit.cpp) then puts
// them in place.  A run that fails before its commit gives back what it
// moved and removes its folder; the next run finishes or undoes a dead one
// by its journal alone (updater_dead_run.cpp), never by what happens to
// exist on the volume.
//
// The update directory is reached only through the descriptor of the run's
// working directory, which the run entered by its own descriptor: another
// user who renames a folder on the patch's path, or puts a link at its name,
// changes nothing that the staging takes or gives back.  The volume's root
// is a place other users may write: the program's own names there are made
// afresh (never written through, never followed), and whatever another user
// put at one of them is moved aside and never used.  Patch and volume paths
// are never put into a shell line: every program runs with an argument
// vector.  The log lines keep the command texts.
#include "qarnc_cksum.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "updater_folder.h"
#include "updater_journal.h"
#include "updater_run_record.h"
#include "updater_stage_internal.h"
#include "updater_update_run.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_identity.h"
#include "updt_lock.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_stage.h"
#include "updt_stop.h"
#include "updt_wait.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char kArchive[] = "hda1.tgz";
constexpr const char kPatchChecksum[] = "checksum.velm";
constexpr const char kMv[] = "/bin/mv";
constexpr const char kXz[] = "/usr/bin/xz";
constexpr const char kCksum[] = "/usr/bin/cksum";
// Room kept free on the volume beyond the extracted sizes, in KB.
constexpr long long kSpareKB = 10240;
// Below this, a volume on which a staging failed had no room for it.
constexpr unsigned long long kNoRoomBytes = 64ULL * 1024;

// ---- names ----

std::string volumePath(const UpdateRun &run, const char *name)
{
    return run.volume.path + "/" + name;
}

std::string stagingPath(const UpdateRun &run, const char *name)
{
    return volumePath(run, UPDT_STAGING_DIR) + "/" + name;
}

// A file of the update directory as the log lines and the journal's
// origins name it: nothing is reached through this path.
std::string updatePath(const UpdateRun &run, const char *name)
{
    return run.updateDir.path + "/" + name;
}

long long addKB(long long a, long long b)
{
    long long sum;
    return __builtin_add_overflow(a, b, &sum) ? LLONG_MAX : sum;
}

// Stage C's share of the decompression: 70 at the full extracted size.
int decompressProgress(long long bytes, long long extractKB)
{
    if (extractKB <= 0) {
        return 0;   // no size to measure against
    }
    long long percent = (bytes / 1024) * 100 / extractKB;
    double value = static_cast<double>(percent) * 0.7;
    return value >= 100.0 ? 100 : static_cast<int>(value);
}

// The decompressing child: xz reads the archive from the descriptor that
// the run opened through the update directory, and writes its data on the
// target.  The child's copies of the two go once they are its standard
// input and output.
[[noreturn]] void decompressChild(QARNCFd archive, QARNCFd target, const char *command)
{
    int rc = -1;
    if (dup2(archive.get(), STDIN_FILENO) >= 0 && dup2(target.get(), STDOUT_FILENO) >= 0) {
        archive.reset();
        target.reset();
        // Standard input and output stay on the archive and the target; the
        // rest as for any child.
        rc = QARNCExecl(kXz, ExecWriterFlags & ~ForkStdioNull, "-cd", static_cast<const char *>(nullptr));
    }
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", command);
        _exit(1);
    }
    _exit(0);
}

// ---- this run's staging ----

// A folder of root's at name that no journal names (the recovery has
// finished or undone whatever a journal did name): its content counts for
// nothing, and is never deleted either; it is renamed to
// ".orphan-<name>.<16 hex digits>" beside it.
bool setAsideOrphan(const UpdateRun &run, const char *name)
{
    const int volume = run.volume.fd.get();
    if (!UPDTIsRootsAt(volume, name, S_IFDIR)) {
        return true;   // none, or another user's: the staging folder's making moves that aside
    }
    char moved[128];
    if (UPDTSetAside(volume, name, volume, "orphan", moved, sizeof(moved)) != 0) {
        QARNC_LOG(LOG_ERR, "cannot move %s aside [%m]", volumePath(run, name).c_str());
        return false;
    }
    QARNC_LOG(LOG_ERR, "%s is named by no journal: moved aside to %s, never used", volumePath(run, name).c_str(),
              volumePath(run, moved).c_str());
    return true;
}

// Opens the run's staging: its journal in the run's backup folder, then the
// staging folder.  The update directory is the run's descriptor of it.
bool openStaging(UpdateRun &run)
{
    Staging &st = run.staging;
    st.close();
    if (!run.volume.fd) {
        errno = run.volume.openErrno;
        QARNC_LOG(LOG_ERR, "cannot open %s [%m]", run.volume.path.c_str());
        return false;
    }
    if (!run.updateDir || !UPDTIdentityOfFd(run.updateDir.get(), st.updateDirId)) {
        QARNC_LOG(LOG_ERR, "cannot open %s [%m]", run.updateDir.path.c_str());
        st.close();
        return false;
    }
    if (UPDTRunBackupFolder(run) < 0 || !UPDTJournalState(UPDTRunStaging(run), StageState::Open)) {
        st.close();
        return false;
    }
    UPDTTestPoint("journal-open");
    if (!setAsideOrphan(run, UPDT_STAGING_DIR)) {
        unlinkat(run.backup.get(), UPDT_STAGING_JOURNAL, 0);
        st.close();
        return false;
    }
    st.folder = UPDTOwnFolderLogged(QARNC_HERE, run.volume.fd.get(), run.volume.path, UPDT_STAGING_DIR);
    if (!st.folder) {
        unlinkat(run.backup.get(), UPDT_STAGING_JOURNAL, 0);
        st.close();
        return false;
    }
    st.open = true;
    return true;
}

// The staging holds name whole: it counts for the commit by its identity
// in the staging folder.
bool markTaken(UpdateRun &run, int slot)
{
    Staging &st = run.staging;
    StagedMark mark;
    mark.slot = slot;
    if (!UPDTIdentityAt(st.folder.get(), kStagedEntries[slot].name, mark.id)) {
        return false;
    }
    std::erase_if(st.journal.staged, [slot](const StagedMark &m) { return m.slot == slot; });
    st.journal.staged.push_back(mark);
    return true;
}

// A copy that failed goes: removed (unless the copy has tried that itself:
// removalFailed), or else renamed to a name of its own in the staging
// folder, which nothing ever commits; it goes with the folder.
void removePartialCopy(const UpdateRun &run, const char *name, bool removalFailed)
{
    char left[256];
    const int e = errno;
    const int folder = run.staging.folder.get();
    int why = e;
    int rc = UPDTRemoveElseSetAside(folder, name, "failed", left, sizeof(left), why,
                                    [&] { return !removalFailed && QARNCFileRemoveTreeAt(folder, name) == 0; });
    if (rc == 1) {
        QARNC_LOG(LOG_ERR, "%s could not be removed after its copy failed: set aside as %s, never staged",
                  stagingPath(run, name).c_str(), stagingPath(run, left).c_str());
    } else if (rc < 0) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", stagingPath(run, name).c_str());
    }
    errno = e;
}

// Says why a copy out of the update directory was refused, where the
// failed move's own line does not: a tree that does not fit in the volume's
// free space, or that holds what its owner's rights do not reach.
void logRefusedCopy(const UpdateRun &run, const char *from)
{
    const int e = errno;
    if (e == ENOSPC) {
        QARNC_LOG(LOG_ERR, "%s does not fit in the free space of %s: it is not copied", updatePath(run, from).c_str(),
                  run.volume.path.c_str());
    } else if (e == EACCES) {
        QARNC_LOG(LOG_ERR, "%s is read with its owners' rights, which do not reach all of it: it is not copied",
                  updatePath(run, from).c_str());
    }
    errno = e;
}

// Whether the entry of slot, as src saw it, is renamed into the staging:
// only where it lies on the volume's filesystem and it is, with everything
// below it, root's own and closed to others (that very entry, as the walk
// judged it); anything else is copied afresh.
bool renamedWhole(const UpdateRun &run, const StagedEntry &e, const struct stat &src)
{
    struct stat judged;
    return src.st_dev == run.volume.id.dev && QARNCFileTreeIsRootsAt(run.updateDir.get(), e.from, &judged) == 1 &&
           UPDTHeldIdentity(judged) == UPDTHeldIdentity(src);
}

// Takes the entry of slot out of the update directory into the staging
// folder: renamed where it lies on the volume's filesystem and is root's
// own throughout, else copied (its source stays until the commit is on the
// disk); the journal names it before it moves.  1 taken whole, 0 the patch
// has none, -1 failed (nothing of it counts, its source is where it was).
int takeFromUpdateDir(UpdateRun &run, int slot)
{
    Staging &st = run.staging;
    const int updateDir = run.updateDir.get();
    const StagedEntry &e = kStagedEntries[slot];
    struct stat src;
    if (fstatat(updateDir, e.from, &src, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if ((src.st_mode & S_IFMT) != UPDTSlotKind(slot)) {
        errno = EINVAL;
        return -1;
    }
    const std::string origin = updatePath(run, e.from);
    if (origin.find('\n') != std::string::npos || origin[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    StagedMove m;
    m.slot = slot;
    m.entry = UPDTIdentityOf(updateDir, src);
    m.changed = UPDTChangeTime(src);
    m.dir = st.updateDirId;
    m.origin = origin;
    m.copied = !renamedWhole(run, e, src);
    st.journal.moves.push_back(m);
    if (!UPDTJournalState(UPDTRunStaging(run), StageState::Open)) {
        st.journal.moves.pop_back();
        return -1;
    }
    UPDTTestPoint((std::string(m.copied ? "copy " : "move ") + e.name).c_str());
    int rc = m.copied ? QARNCFileCopyTreeAt(updateDir, e.from, st.folder.get(), e.name)
                      : renameat(updateDir, e.from, st.folder.get(), e.name);
    bool taken = rc == 0;
    if (taken && !m.copied && !UPDTIsEntryAt(st.folder.get(), e.name, m.entry)) {
        errno = EBUSY;   // not the entry that was judged: another took its name meanwhile, and goes back
        taken = false;
    }
    if (taken && markTaken(run, slot)) {
        return 1;
    }
    int err = errno;
    if (m.copied && rc != 0) {
        logRefusedCopy(run, e.from);
    }
    if (rc == -2) {
        removePartialCopy(run, e.name, true);
    }
    // Nothing of it was taken: the journal no longer names it.  A rename
    // that did happen (its mark could not be taken) is given back.
    if (rc == 0 && !m.copied && renameat2(st.folder.get(), e.name, updateDir, e.from, RENAME_NOREPLACE) != 0) {
        QARNC_LOG(LOG_ERR, "%s stays in %s: it could not be given back to %s [%m]", e.name,
                  volumePath(run, UPDT_STAGING_DIR).c_str(), origin.c_str());
        st.undoLeftEntries = true;
        errno = err;
        return -1;
    }
    if (rc == 0 && m.copied) {
        removePartialCopy(run, e.name, false);
    }
    st.journal.moves.pop_back();
    (void)UPDTJournalState(UPDTRunStaging(run), StageState::Open);
    errno = err;
    return -1;
}

// Decompress when asked to, or when the volume has room for everything the
// patch extracts plus a spare.
bool shouldDecompress(const UpdateRun &run, const PatchInfo &patch, int decompress)
{
    if (decompress) {
        return true;
    }
    long long sum = addKB(addKB(addKB(patch.extractsize, patch.packageextractsize), patch.indexdbextractsize),
                          patch.velmhdpackimgextractsize);
    if (sum <= 0) {
        QARNC_LOG(LOG_ERR, "Bad parameters %lld", sum);
        return false;
    }
    struct statfs fs;
    if (fstatfs(run.volume.fd.get(), &fs) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to statfs %s [%m]", run.volume.path.c_str());
        return false;
    }
    unsigned long long freeKB =
        static_cast<unsigned long long>(fs.f_bsize) * static_cast<unsigned long long>(fs.f_bavail) / 1024;
    unsigned long long required = static_cast<unsigned long long>(addKB(sum, kSpareKB));
    if (freeKB >= required) {
        return true;
    }
    QARNC_LOG(LOG_ERR, "Require %llu KB > free space %llu KB", required, freeKB);
    return false;
}

// The system archive, opened through the update directory: a regular file
// (a link to one counts: the patch is root's), opened without blocking.
QARNCFd openArchive(const UpdateRun &run)
{
    QARNCFd fd(openat(run.updateDir.get(), kArchive, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        errno = EINVAL;
        return QARNCFd();
    }
    return fd;
}

int decompressArchive(UpdateRun &run, const PatchInfo &patch, const std::string &archive)
{
    QARNC_LOG(LOG_ERR, "Decompress hda1.tgz to VelmUpgrade.tar");
    const std::string target = volumePath(run, UPDT_STAGED_TAR);
    const std::string command = std::string(kXz) + " -cd " + archive + " > " + target;
    QARNCFd in = openArchive(run);
    if (!in) {
        QARNC_LOG(LOG_ERR, "cannot open %s [%m]", archive.c_str());
        QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", command.c_str());
        return -1;
    }
    QARNCFd out(openat(run.staging.folder.get(), UPDT_STAGED_TAR, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644));
    if (!out) {
        QARNC_LOG(LOG_ERR, "cannot make %s [%m]", stagingPath(run, UPDT_STAGED_TAR).c_str());
        QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", command.c_str());
        return -1;
    }
    int pid = QARNCProcFork();
    if (pid < 0) {
        QARNC_LOG(LOG_ERR, "QARNCProcFork fail" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return -1;
    }
    if (pid == 0) {
        decompressChild(std::move(in), std::move(out), command.c_str());
    }
    in.reset();   // xz holds the archive now
    long long size = 0;
    int rc;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            rc = -1;   // the child's state can no longer be read
            break;
        }
        if (r == pid) {
            rc = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
            break;
        }
        struct stat st;
        if (fstat(out.get(), &st) == 0) {
            size = st.st_size;
        } else {
            QARNC_LOG(LOG_ERR, "failed to stat %s, err=%m", target.c_str());
        }
        UPDTProgressSet('C', decompressProgress(size, patch.extractsize));
        // The parent wakes when xz ends, and once a second for the progress.
        UPDTWaitSecondsForChild(1, pid);
    }
    // xz's output counts only once it is on the disk.
    if (rc == 0 && fsync(out.get()) != 0) {
        QARNC_LOG(LOG_ERR, "cannot sync %s [%m]", stagingPath(run, UPDT_STAGED_TAR).c_str());
        rc = -1;
    }
    return rc == 0 && markTaken(run, SlotTar) ? 0 : -1;
}

// The steps of writeChecksumLine, while cksum's working directory is the
// staging folder: 0, or -1 with the failed step logged.
int stageChecksumFile(UpdateRun &run, const char *staged, const std::string &stagedPath)
{
    const int folder = run.staging.folder.get();
    // The parent reaches the staged file through the folder it holds open.
    const std::string inFolder = "/proc/self/fd/" + std::to_string(folder) + "/" + staged;
    if (!UPDTIsRootsAt(folder, staged, S_IFREG)) {
        QARNC_LOG(LOG_ERR, "%s not exists!", stagedPath.c_str());
        return -1;
    }
    FILE *cksum = QARNCPopen(kCksum, "rd", "-o", "3", staged, static_cast<const char *>(nullptr));
    if (cksum == nullptr) {
        QARNC_LOG(LOG_ERR, "cksum popen failed!");
        return -1;
    }
    char line[512] = "";
    char buf[512];
    while (QARNCProcFgets(buf, sizeof(buf), cksum) != nullptr) {
        snprintf(line, sizeof(line), "%s", buf);
    }
    line[strcspn(line, "\n")] = '\0';
    // A tool that failed or printed nothing vouches for nothing: such a
    // line would only fail the next boot's verification.
    int status = QARNCPclose(cksum);
    if (status != 0 || line[0] == '\0') {
        QARNC_LOG(LOG_ERR, "cksum of %s failed, status=0x%x", stagedPath.c_str(), status);
        return -1;
    }
    int64_t position = -1, sum = 0, size = 0;
    if (QARNCCksumSample(inFolder.c_str(), &position, &sum, &size) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to calculate checksum of %s", stagedPath.c_str());
        return -1;
    }
    char text[640];
    int len = snprintf(text, sizeof(text), "%s %ld %ld\n", line, static_cast<long>(position + size),
                       static_cast<long>(sum));
    QARNCFd fd(openat(folder, UPDT_STAGED_CHECKSUM, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        QARNC_LOG(LOG_ERR, "Failed to open file %s", stagingPath(run, UPDT_STAGED_CHECKSUM).c_str());
        return -1;
    }
    bool ok = true;
    if (len < 0 || static_cast<size_t>(len) >= sizeof(text) ||
        QARNCProcWrite(fd.get(), text, static_cast<size_t>(len)) != static_cast<ssize_t>(len)) {
        QARNC_LOG(LOG_ERR, "writing unequal bytes to file");
        ok = false;
    }
    if (ok && fsync(fd.get()) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to sync file: %m");
        ok = false;
    }
    if (fd.close() != 0 && ok) {
        QARNC_LOG(LOG_ERR, "Failed to close file: %m");
        ok = false;
    }
    if (!ok || !markTaken(run, SlotChecksum)) {
        QARNC_LOG(LOG_ERR, "Failed to write checksum file");
        unlinkat(folder, UPDT_STAGED_CHECKSUM, 0);
        return -1;
    }
    QARNC_LOG(LOG_ERR, "checksum of %s is written", stagedPath.c_str());
    return 0;
}

// The staging folder's "checksum.velm" with the one line of the staged
// archive: the cksum line, the sample position plus the size, the sample
// sum.  cksum runs inside the folder, which only root can reach, on the base
// name, which the line then holds.
int writeChecksumLine(UpdateRun &run, const char *staged)
{
    const std::string stagedPath = volumePath(run, staged);
    int result;
    {
        QARNCProcChildDirScope in(run.staging.folder.get());
        result = stageChecksumFile(run, staged, stagedPath);
    }
    if (result != 0) {
        QARNC_LOG(LOG_ERR, "Failed to write checksum of %s under %s", stagedPath.c_str(), run.volume.path.c_str());
    }
    return result;
}

std::string moveLine(const std::string &from, const std::string &to)
{
    return std::string(kMv) + " -fT -- " + from + " " + to;
}

// The other archives follow the system archive; a failed move only logs,
// and the staging goes on without that entry.
void moveOtherArchives(UpdateRun &run)
{
    for (int slot = SlotPackages; slot < SlotCount; ++slot) {
        const StagedEntry &e = kStagedEntries[slot];
        if (takeFromUpdateDir(run, slot) >= 0) {
            continue;
        }
        if (errno == ENAMETOOLONG) {
            QARNC_LOG(LOG_ERR, "%s is deeper than %d levels: it is not copied", updatePath(run, e.from).c_str(),
                      QARNC_TREE_COPY_DEPTH_MAX);
        }
        const std::string from = updatePath(run, e.from);
        const std::string to = volumePath(run, e.name);
        if (slot == SlotSas) {
            QARNC_LOG(LOG_ERR, "%s fail.", moveLine(from, to).c_str());
        } else {
            QARNC_LOG(LOG_ERR, "mv %s to %s/%s fail.", e.from, run.volume.path.c_str(), e.name);
        }
    }
}

// The one line for name (its path field) of the patch's checksum file,
// read through the update directory's descriptor, into line.
bool oneChecksumLine(const UpdateRun &run, const char *name, char *line, size_t size)
{
    SzList *lines = QARNCSzListAlloc(0);
    if (lines == nullptr) {
        return false;
    }
    bool ok = QARNCCksumLinesFindAt(run.updateDir.get(), kPatchChecksum, name, 0, &lines) == 1 &&
              static_cast<size_t>(snprintf(line, size, "%s", QARNCSzListGet(lines, 0))) < size;
    QARNCSzListFree(lines);
    return ok;
}

// A patch whose system archive is gone from the update directory although
// its checksum file lists it: a committed run of it staged the archive as
// "VelmUpgrade.tar.gz".  It counts only as root's own file, closed to
// others, with one link, and only by its bytes: they are copied through the
// one descriptor that was judged into the staging folder, and the copy must
// check against the patch's own line.  0, or -1 (logged).
int takeEarlierArchive(UpdateRun &run)
{
    Staging &st = run.staging;
    const std::string &v = run.volume.path;
    const std::string staged = volumePath(run, UPDT_STAGED_TGZ);
    QARNCFd earlier(QARNCFileOpenRootsAt(run.volume.fd.get(), UPDT_STAGED_TGZ, S_IFREG));
    if (!earlier) {
        if (errno != ENOENT) {
            // Somebody else's file is never taken over: it is moved aside, as
            // it is, and never used.
            UPDTForeignMoveAside(QARNC_HERE, run.volume.fd.get(), v, UPDT_STAGED_TGZ, S_IFREG);
        }
        QARNC_LOG(LOG_ERR, "%s is neither in %s nor staged on %s", kArchive, run.updateDir.path.c_str(), v.c_str());
        return -1;
    }
    int rc = QARNCFileCopyFdAt(earlier.get(), st.folder.get(), UPDT_STAGED_TGZ, 0644);
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "cannot copy %s into %s [%m]", staged.c_str(), volumePath(run, UPDT_STAGING_DIR).c_str());
        return -1;
    }
    const std::string patchSums = updatePath(run, kPatchChecksum);
    char line[512];
    // The copy is checked by the descriptor of the copy inside the folder
    // that only root can reach.
    QARNCFd copy(QARNCFileOpenRootsAt(st.folder.get(), UPDT_STAGED_TGZ, S_IFREG));
    bool checks = copy && oneChecksumLine(run, kArchive, line, sizeof(line)) &&
                  QARNCCksumCheckEntryFd(copy.get(), line) == 0;
    if (!checks || !markTaken(run, SlotTgz)) {
        QARNC_LOG(LOG_ERR, "%s does not check against %s [0x%04X]", staged.c_str(), patchSums.c_str(),
                  VelmErrChecksumMismatch);
        return -1;
    }
    QARNC_LOG(LOG_ERR, "%s was staged by an earlier run and checks against %s", staged.c_str(), patchSums.c_str());
    return 0;
}

// The first three words of the first line of root's own checksum file at
// name in dir (the archive's checksum, size and name), or "".
std::string archiveWords(int dir, const char *name)
{
    QARNCFd fd(QARNCFileOpenRootsAt(dir, name, S_IFREG));
    if (!fd) {
        return "";
    }
    char buf[512];
    ssize_t n = QARNCProcRead(fd.get(), buf, sizeof(buf) - 1);
    if (n <= 0) {
        return "";
    }
    buf[n] = '\0';
    char crc[32], size[32], file[256];
    if (sscanf(buf, "%31s %31s %255s", crc, size, file) != 3) {
        return "";
    }
    return std::string(crc) + " " + size + " " + file;
}

// A staging with a system archive replaces the earlier staging whole, but
// for an earlier staging of this very archive (a committed run of this
// patch staged it, and took what this run no longer finds in the update
// directory): its entries are this patch's.
bool replacesWhole(const UpdateRun &run)
{
    const Staging &st = run.staging;
    if (st.journal.stagedMark(SlotTar) == nullptr && st.journal.stagedMark(SlotTgz) == nullptr) {
        return false;
    }
    const std::string now = archiveWords(st.folder.get(), UPDT_STAGED_CHECKSUM);
    return now.empty() || archiveWords(run.volume.fd.get(), UPDT_STAGED_CHECKSUM) != now;
}

// The staging is whole: everything in it and on the volume is on the disk
// (the copies are written whole and synced here once, with the volume),
// then the journal says so with the entries taken whole.
bool markStaged(UpdateRun &run)
{
    Staging &st = run.staging;
    st.journal.whole = replacesWhole(run);
    if (syncfs(run.volume.fd.get()) != 0 || fsync(st.folder.get()) != 0) {
        QARNC_LOG(LOG_ERR, "cannot sync %s [%m]", run.volume.path.c_str());
        return false;
    }
    std::sort(st.journal.staged.begin(), st.journal.staged.end(),
              [](const StagedMark &a, const StagedMark &b) { return a.slot < b.slot; });
    if (!UPDTJournalState(UPDTRunStaging(run), StageState::Staged)) {
        return false;
    }
    UPDTTestPoint("journal-staged");
    return true;
}

// A volume that a failed staging left without room had none for the new
// staging beside the earlier one.
bool volumeIsFull(int volume)
{
    struct statfs fs;
    return fstatfs(volume, &fs) == 0 &&
           static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize) < kNoRoomBytes;
}

bool earlierStagingThere(int volume)
{
    for (int slot = 0; slot < SlotCount; ++slot) {
        if (slot != SlotChecksum && UPDTExistsAt(volume, kStagedEntries[slot].name)) {
            return true;
        }
    }
    return false;
}

// Fails the open staging: undone, and closed.
int failStaging(UpdateRun &run)
{
    Staging &st = run.staging;
    if (!st.open) {
        return 0;
    }
    if (earlierStagingThere(run.volume.fd.get()) && volumeIsFull(run.volume.fd.get())) {
        QARNC_LOG(LOG_ERR, "%s has no room for the new staging beside the earlier one: the earlier staging is put"
                  " back", run.volume.path.c_str());
    }
    bool undone = UPDTStagingUndo(UPDTRunStaging(run));
    st.close();
    st.undoLeftEntries = st.undoLeftEntries || !undone;
    return undone ? 0 : -1;
}

}  // namespace

bool UPDTStagingUndo(const VolumeStaging &s)
{
    const int folder = s.folder;
    StageJournal &j = s.journal;
    const std::string stagingFolder = s.volumePath + "/" + UPDT_STAGING_DIR;
    std::vector<StagedMove> left;
    for (auto it = j.moves.rbegin(); it != j.moves.rend(); ++it) {
        const StagedMove &m = *it;
        const char *name = kStagedEntries[m.slot].name;
        // Only the entry that was renamed out of the update directory goes
        // back; a copy's source never left it.
        if (m.copied || folder < 0 || !UPDTIsEntryAt(folder, name, m.entry)) {
            continue;
        }
        QARNCFd opened;
        int dir = UPDTMoveDirOpen(s, m, opened);
        if (dir < 0) {
            QARNC_LOG(LOG_ERR, "%s stays in %s: %s is no longer the directory it was taken from", name,
                      stagingFolder.c_str(), m.origin.c_str());
            left.push_back(m);
            continue;
        }
        UPDTTestPoint((std::string("give-back ") + name).c_str());
        if (renameat2(folder, name, dir, UPDTMoveBase(m).c_str(), RENAME_NOREPLACE) != 0) {
            QARNC_LOG(LOG_ERR, "%s stays in %s: it could not be given back to %s [%m]", name, stagingFolder.c_str(),
                      m.origin.c_str());
            left.push_back(m);
        } else {
            (void)fsync(dir);   // the origin regains it whether or not this reaches the disk first
        }
    }
    if (folder >= 0) {
        for (int slot = 0; slot < SlotCount; ++slot) {
            bool keep = std::any_of(left.begin(), left.end(), [slot](const StagedMove &m) { return m.slot == slot; });
            if (!keep && QARNCFileRemoveTreeAt(folder, kStagedEntries[slot].name) != 0) {
                QARNC_LOG(LOG_ERR, "unlink %s/%s fail [%m]", stagingFolder.c_str(), kStagedEntries[slot].name);
            }
        }
    }
    if (!left.empty()) {
        j.moves = left;
        j.staged.clear();
        j.state = StageState::Open;
        (void)UPDTJournalWrite(s);   // logged; the entries stay either way
        return false;
    }
    if (folder >= 0 && UPDTOwnFolderRemove(s.volume, UPDT_STAGING_DIR, folder) != 0) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", stagingFolder.c_str());
    }
    // The journal goes last: the folder it names is gone first.
    if (unlinkat(s.backup, UPDT_STAGING_JOURNAL, 0) != 0 && errno != ENOENT) {
        QARNC_LOG(LOG_ERR, "unlink %s/%s/%s fail [%m]", s.volumePath.c_str(), UPDT_BOOT_BACKUP_DIR,
                  UPDT_STAGING_JOURNAL);
        return false;
    }
    (void)fsync(s.backup);
    return true;
}

int UPDTRunStagingUndo(UpdateRun &run)
{
    return failStaging(run) == 0 && !run.staging.undoLeftEntries ? 0 : -1;
}

int UPDTIsRegularPatchFile(int dir, const char *name)
{
    struct stat st;
    if (dir < 0) {
        errno = EBADF;
        return -1;
    }
    if (fstatat(dir, name, &st, 0) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    // Devices are never opened: an open may act on the device.
    if (!S_ISREG(st.st_mode)) {
        return -1;
    }
    QARNCFd fd(openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return -1;
    }
    return fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : -1;
}

int UPDTRunStage(UpdateRun &run, const PatchInfo *patch, int decompress)
{
    // Nothing is touched before the staging knows what it stages.
    if (patch == nullptr || UPDTStopNoticed()) {
        return -1;
    }
    const std::string archive = updatePath(run, kArchive);
    // The archive to stage: decompressed or moved from the update directory,
    // the one a committed run of this patch staged, or none, each looked at
    // through the update directory's descriptor.
    enum class Source { None, Decompress, Move, Earlier } source;
    int present = UPDTIsRegularPatchFile(run.updateDir.get(), kArchive);
    char line[512];
    if (present < 0) {
        QARNC_LOG(LOG_ERR, "%s is not a regular file", archive.c_str());
        return -1;
    } else if (present == 1) {
        source = shouldDecompress(run, *patch, decompress) ? Source::Decompress : Source::Move;
    } else if (oneChecksumLine(run, kArchive, line, sizeof(line))) {
        source = Source::Earlier;   // the patch was built with its archive: an earlier run took it
    } else {
        QARNC_LOG(LOG_ERR, "the patch carries no %s: no system archive is staged", kArchive);
        source = Source::None;
    }
    if (!openStaging(run)) {
        return -1;
    }
    int rc = 0;
    const char *staged = nullptr;
    if (source == Source::Decompress) {
        staged = UPDT_STAGED_TAR;
        rc = decompressArchive(run, *patch, archive);
    } else if (source == Source::Move) {
        QARNC_LOG(LOG_ERR, "Move hda1.tgz to %s", UPDT_STAGED_TGZ);
        staged = UPDT_STAGED_TGZ;
        if (takeFromUpdateDir(run, SlotTgz) != 1) {
            QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", moveLine(archive, volumePath(run, staged)).c_str());
            rc = -1;
        }
    } else if (source == Source::Earlier) {
        staged = UPDT_STAGED_TGZ;
        rc = takeEarlierArchive(run);
    }
    if (rc == 0 && staged != nullptr) {
        rc = writeChecksumLine(run, staged);
    }
    // The last boundary of the run: once the packages move, it completes.
    if (rc == 0 && UPDTStopNoticed()) {
        rc = -1;
    }
    if (rc != 0) {
        failStaging(run);
        return -1;
    }
    UPDTProgressSet('C', 70);
    moveOtherArchives(run);
    // Staged below the volume's path on another filesystem (the volume was
    // unmounted meanwhile), the update would be gone at the next boot.  An
    // entry renamed into the staging folder that could neither count nor go
    // back is the patch's only copy: the commit would remove it with the
    // folder, so the staging fails and its journal keeps it for the next run.
    if (run.staging.undoLeftEntries || UPDTVolumeCheck(run.volume) != 0 || !markStaged(run)) {
        failStaging(run);
        return -1;
    }
    return 0;
}

int UPDTRunStageSasTool(UpdateRun &run)
{
    const std::string source = updatePath(run, UPDT_SAS_TOOL);
    const std::string target = volumePath(run, UPDT_SAS_TOOL);
    struct stat st;
    if (!run.updateDir || fstatat(run.updateDir.get(), UPDT_SAS_TOOL, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;
    }
    // The patch keeps its own: the tool is copied, never moved.
    int copied = -1;
    if (openStaging(run) && S_ISDIR(st.st_mode)) {
        copied = QARNCFileCopyTreeAt(run.updateDir.get(), UPDT_SAS_TOOL, run.staging.folder.get(), UPDT_SAS_TOOL);
        if (copied != 0) {
            logRefusedCopy(run, UPDT_SAS_TOOL);
        }
        if (copied == -2) {
            removePartialCopy(run, UPDT_SAS_TOOL, true);
        }
    }
    if (copied != 0 || !markTaken(run, SlotSas) || UPDTVolumeCheck(run.volume) != 0 || !markStaged(run)) {
        QARNC_LOG(LOG_ERR, "/bin/cp -rf %s %s fail.", source.c_str(), target.c_str());
        failStaging(run);
        return -1;
    }
    return 0;
}
