// The system archive on the volume: "hda1.tgz" of the update directory is
// decompressed to "VelmUpgrade.tar" or moved unchanged to
// "VelmUpgrade.tar.gz" (the next boot looks for exactly these names, and
// "hda1.tgz" is xz data despite its name), with the one checksum line that
// the next boot verifies; the package, index and image archives and the SAS
// tool follow.
//
// The staging is all or nothing.  Before it writes anything on the volume,
// what an earlier staging left there is set aside by rename into a folder of
// root's own beside the names (a rename needs no room), with a copy of the
// volume's checksum file.  A staging that fails removes what it staged,
// gives back to the update directory whatever it moved out of it, and
// renames the earlier staging back; one that completes removes only what it
// replaced.
//
// The volume's root is a place other users may write: the staged names are
// made afresh (never written through, never followed), and whatever another
// user put at one of them is moved aside and never used.  Patch and volume
// paths are never put into a shell line: every program runs with an
// argument vector.  The log lines keep the command texts.
#include "updt.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char kArchive[] = "hda1.tgz";
constexpr const char kPatchChecksum[] = "checksum.velm";
constexpr const char kMv[] = "/bin/mv";
constexpr const char kXz[] = "/usr/bin/xz";
constexpr const char kCksum[] = "/usr/bin/cksum";
// Room kept free on the volume beyond the extracted sizes, in KB.
constexpr long long kSpareKB = 10240;
// Below this, a volume on which a staging failed had no room for it.
constexpr unsigned long long kNoRoomBytes = 64 * 1024;

// The staged entries on the volume, and where each comes from in the update
// directory.  The two forms of the system archive are one entry: either
// replaces both.
enum Slot { SlotTar, SlotTgz, SlotPackages, SlotIndex, SlotImage, SlotSas, SlotCount };
struct Entry {
    const char *name;
    const char *from;
    bool tree;
};
constexpr Entry kEntries[SlotCount] = {
    {UPDT_STAGED_TAR, nullptr, false},
    {UPDT_STAGED_TGZ, kArchive, false},
    {"VelmUpgradePackages", "packages", true},
    {"VelmUpgradeIndexdb.txz", "indexdb.txz", false},
    {"VelmUpgradeVelmhdpackImg.txz", "velmhdpack_img.txz", false},
    {UPDT_SAS_TOOL, UPDT_SAS_TOOL, true},
};

bool isArchiveSlot(int slot)
{
    return slot == SlotTar || slot == SlotTgz;
}

mode_t kindOf(int slot)
{
    return kEntries[slot].tree ? S_IFDIR : S_IFREG;
}

// What this run's staging has done while it is not finished: enough to put
// the volume and the update directory back as they were.
struct StagingState {
    bool open = false;
    int volume = -1;
    int aside = -1;                  // the set-aside folder
    bool setAside[SlotCount] = {};   // entries of an earlier staging, in the folder
    bool staged[SlotCount] = {};     // entries this run put on the volume
    bool movedIn[SlotCount] = {};    // of those, moved out of the update directory
    int earlierSlot = -1;            // the archive an earlier run of this patch staged, taken as this run's
    bool checksumKept = false;       // a copy of the volume's checksum file is in the folder
    bool checksumWritten = false;    // this run wrote the volume's checksum file
};
StagingState gStaging;

std::string volumePath(const char *name)
{
    return std::string(gUpdaterSettings.volumePath) + "/" + name;
}

std::string asidePath(const char *name)
{
    return volumePath(UPDT_STAGING_ASIDE_DIR) + "/" + name;
}

std::string updatePath(const char *name)
{
    return std::string(gUpdaterSettings.updateDir) + "/" + name;
}

bool existsAt(int dir, const char *name)
{
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool existsPath(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Root's own entry of its kind at name in dir.
bool isRootsAt(int dir, const char *name, mode_t kind)
{
    int fd = QARNCFileOpenRootsAt(dir, name, kind);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// Whatever another user put at one of the staged names is moved aside, as
// it is, and never used.
bool moveAsideForeign(int volume, const char *name, mode_t kind)
{
    char moved[PATH_MAX];
    int rc = QARNCFileMoveAsideForeignAt(volume, name, kind, moved, sizeof(moved));
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "cannot move %s aside [%m]", volumePath(name).c_str());
        return false;
    }
    if (rc == 1) {
        QARNC_LOG(LOG_ERR, "%s is not root's own: moved aside to %s, never used", volumePath(name).c_str(),
                  volumePath(moved).c_str());
    }
    return true;
}

// "/bin/mv -fT SRC DST"; 0 when mv exits 0.  -T: the target is the name
// itself, never a directory that stands there; "--" keeps an operand from
// being read as an option.
int moveFile(const std::string &from, const std::string &to)
{
    return QARNCExecl(kMv, ExecWriterFlags, "-fT", "--", from.c_str(), to.c_str(), static_cast<const char *>(nullptr)) ==
                   0
               ? 0
               : -1;
}

std::string moveLine(const std::string &from, const std::string &to)
{
    return std::string(kMv) + " -fT -- " + from + " " + to;
}

// Renames name from one open directory into another, onto a free name: a
// foreign entry that took the name meanwhile is moved aside first.
bool renameInto(int fromDir, int toDir, const char *name, const std::string &to, mode_t kind)
{
    for (int round = 0; round < 2; ++round) {
        if (renameat2(fromDir, name, toDir, name, RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EEXIST || round > 0 || !moveAsideForeign(toDir, name, kind)) {
            break;
        }
    }
    QARNC_LOG(LOG_ERR, "cannot rename %s back to %s [%m]", name, to.c_str());
    return false;
}

long long addKB(long long a, long long b)
{
    long long sum;
    return __builtin_add_overflow(a, b, &sum) ? LLONG_MAX : sum;
}

// Decompress when asked to, or when the volume has room for everything the
// patch extracts plus a spare.
bool shouldDecompress(const PatchInfo &patch, int decompress)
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
    const char *volume = gUpdaterSettings.volumePath;
    struct statfs fs;
    if (fstatfs(gStaging.volume, &fs) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to statfs %s [%m]", volume);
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

// The decompressing child: xz writes the archive's data on the target.
[[noreturn]] void decompressChild(const char *archive, int target, const char *command)
{
    int rc = -1;
    if (dup2(target, STDOUT_FILENO) >= 0) {
        close(target);
        // Standard output stays on the target; the rest as for any child.
        rc = QARNCExecl(kXz, ExecWriterFlags & ~ForkStdioNull, "-cd", archive, static_cast<const char *>(nullptr));
    }
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", command);
        _exit(1);
    }
    _exit(0);
}

// The decompression's target, made afresh at its name.
int newStagedFile(int volume, const char *name)
{
    for (int round = 0; round < 3; ++round) {
        int fd = openat(volume, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST || !moveAsideForeign(volume, name, S_IFREG)) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

int decompressArchive(const PatchInfo &patch, const std::string &archive)
{
    QARNC_LOG(LOG_ERR, "Decompress hda1.tgz to VelmUpgrade.tar");
    const std::string target = volumePath(UPDT_STAGED_TAR);
    const std::string command = std::string(kXz) + " -cd " + archive + " > " + target;
    int out = newStagedFile(gStaging.volume, UPDT_STAGED_TAR);
    if (out < 0) {
        QARNC_LOG(LOG_ERR, "cannot make %s [%m]", target.c_str());
        QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", command.c_str());
        return -1;
    }
    gStaging.staged[SlotTar] = true;
    int pid = QARNCProcFork();
    if (pid < 0) {
        close(out);
        QARNC_LOG(LOG_ERR, "QARNCProcFork fail" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return -1;
    }
    if (pid == 0) {
        decompressChild(archive.c_str(), out, command.c_str());
    }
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
        if (fstat(out, &st) == 0) {
            size = st.st_size;
        } else {
            QARNC_LOG(LOG_ERR, "failed to stat %s, err=%m", target.c_str());
        }
        UPDTProgressSet('C', decompressProgress(size, patch.extractsize));
        UPDTWaitSeconds(1);
    }
    close(out);
    return rc;
}

// The volume's "checksum.velm", made anew with the one line of the staged
// archive: the cksum line, the sample position plus the size, the sample sum.
// cksum runs inside the volume on the base name, which the line then holds.
// The file is written under a name of its own and renamed onto its name.
int writeChecksumLine(const char *staged)
{
    const int volume = gStaging.volume;
    const std::string stagedPath = volumePath(staged);
    const std::string path = volumePath(UPDT_STAGED_CHECKSUM);
    FILE *cksum = nullptr;
    int result = -1;
    char line[512] = "";
    char temp[64] = "";
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool changed = false;

    if (back < 0) {
        QARNC_LOG(LOG_ERR, "Failed to getcwd [%m]");
        goto out;
    }
    if (fchdir(volume) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to chdir [%m]");
        goto out;
    }
    changed = true;
    if (!isRootsAt(volume, staged, S_IFREG)) {
        QARNC_LOG(LOG_ERR, "%s not exists!", stagedPath.c_str());
        goto out;
    }
    cksum = QARNCPopen(kCksum, "r", "-o", "3", staged, static_cast<const char *>(nullptr));
    if (cksum == nullptr) {
        QARNC_LOG(LOG_ERR, "cksum popen failed!");
        goto out;
    }
    {
        char buf[512];
        while (QARNCProcFgets(buf, sizeof(buf), cksum) != nullptr) {
            snprintf(line, sizeof(line), "%s", buf);
        }
        line[strcspn(line, "\n")] = '\0';
        // A tool that failed or printed nothing vouches for nothing: such a
        // line would only fail the next boot's verification.
        int status = QARNCPclose(cksum);
        cksum = nullptr;
        if (status != 0 || line[0] == '\0') {
            QARNC_LOG(LOG_ERR, "cksum of %s failed, status=0x%x", stagedPath.c_str(), status);
            goto out;
        }
    }
    {
        int64_t position = -1, sum = 0, size = 0;
        if (QARNCCksumSample(staged, &position, &sum, &size) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to calculate checksum of %s", stagedPath.c_str());
            goto out;
        }
        char text[640];
        int len = snprintf(text, sizeof(text), "%s %ld %ld\n", line, static_cast<long>(position + size),
                           static_cast<long>(sum));
        int fd = -1;
        for (int round = 0; fd < 0 && round < 8; ++round) {
            unsigned long long salt = 0;
            if (getrandom(&salt, sizeof(salt), 0) != static_cast<ssize_t>(sizeof(salt))) {
                salt = static_cast<unsigned long long>(getpid()) << 20;   // the exclusive create still decides
            }
            snprintf(temp, sizeof(temp), ".%s.%016llx", UPDT_STAGED_CHECKSUM, salt ^ static_cast<unsigned>(round));
            fd = openat(volume, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            temp[0] = '\0';
            QARNC_LOG(LOG_ERR, "Failed to open file %s", path.c_str());
            goto out;
        }
        bool ok = true;
        if (len < 0 || static_cast<size_t>(len) >= sizeof(text) ||
            QARNCProcWrite(fd, text, static_cast<size_t>(len)) != static_cast<ssize_t>(len)) {
            QARNC_LOG(LOG_ERR, "writing unequal bytes to file");
            ok = false;
        }
        if (ok && fsync(fd) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to sync file: %m");
            ok = false;
        }
        if (close(fd) != 0 && ok) {
            QARNC_LOG(LOG_ERR, "Failed to close file: %m");
            ok = false;
        }
        // The rename replaces a link at the name, never follows it; a
        // directory someone made there meanwhile is moved aside for it.
        if (ok && renameat(volume, temp, volume, UPDT_STAGED_CHECKSUM) != 0 &&
            (errno != EISDIR || !moveAsideForeign(volume, UPDT_STAGED_CHECKSUM, S_IFREG) ||
             renameat(volume, temp, volume, UPDT_STAGED_CHECKSUM) != 0)) {
            QARNC_LOG(LOG_ERR, "Failed to rename file to %s: %m", path.c_str());
            ok = false;
        }
        if (!ok) {
            QARNC_LOG(LOG_ERR, "Failed to write checksum file");
            goto out;
        }
        temp[0] = '\0';
        gStaging.checksumWritten = true;
    }
    result = 0;
out:
    if (temp[0] != '\0') {
        unlinkat(volume, temp, 0);
    }
    // The run goes on in its own directory whatever happened here.
    if (changed && fchdir(back) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to chdir back to %s [%m]", gUpdaterSettings.updateDir);
        result = -1;
    }
    if (back >= 0) {
        close(back);
    }
    if (result == 0) {
        QARNC_LOG(LOG_ERR, "checksum of %s is written", stagedPath.c_str());
    }
    if (cksum != nullptr) {
        QARNCPclose(cksum);
    }
    if (result != 0) {
        QARNC_LOG(LOG_ERR, "Failed to write checksum of %s under %s", stagedPath.c_str(), gUpdaterSettings.volumePath);
    }
    return result;
}

// A staged entry is root's own and closed to others, whoever owned it in
// the patch: the next run sets aside only root's own entries, and nothing
// staged carries a set-id bit.  Only the entry itself; a link is left as it
// is.
void makeRootsOwn(const char *name)
{
    int fd = openat(gStaging.volume, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        return;
    }
    if (fstat(fd, &st) == 0 && (fchown(fd, 0, 0) != 0 || fchmod(fd, st.st_mode & 0755) != 0)) {
        QARNC_LOG(LOG_ERR, "cannot make %s root's own [%m]", volumePath(name).c_str());
    }
    close(fd);
}

// Moves the slot's entry of the update directory onto its staged name; 0
// when it is there.  A move cut short (mv copies across filesystems; the
// source is still in the update directory) leaves nothing behind.
int stageByMove(int slot)
{
    const Entry &e = kEntries[slot];
    const std::string from = updatePath(e.from);
    int rc = moveFile(from, volumePath(e.name));
    bool there = existsAt(gStaging.volume, e.name);
    if (rc == 0 || (there && !existsPath(from))) {
        gStaging.staged[slot] = gStaging.movedIn[slot] = true;
        makeRootsOwn(e.name);
        return 0;
    }
    if (there && QARNCFileRemoveTreeAt(gStaging.volume, e.name) != 0) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", volumePath(e.name).c_str());
        gStaging.staged[slot] = true;   // the undo tries again
    }
    return -1;
}

// The other archives follow the system archive; a failed move only logs.
void moveOtherArchives()
{
    for (int slot = SlotPackages; slot < SlotCount; ++slot) {
        const Entry &e = kEntries[slot];
        const std::string from = updatePath(e.from);
        if (!existsPath(from) || stageByMove(slot) == 0) {
            continue;
        }
        const std::string to = volumePath(e.name);
        if (slot == SlotSas) {
            QARNC_LOG(LOG_ERR, "%s fail.", moveLine(from, to).c_str());
        } else {
            QARNC_LOG(LOG_ERR, "mv %s to %s/%s fail.", e.from, gUpdaterSettings.volumePath, e.name);
        }
    }
}

// The one line of a checksum file for name (its path field), into line.
bool oneChecksumLine(const std::string &checksumFile, const char *name, char *line, size_t size)
{
    SzList *lines = QARNCSzListAlloc(0);
    if (lines == nullptr) {
        return false;
    }
    bool ok = QARNCCksumLinesFind(checksumFile.c_str(), name, 0, &lines) == 1 &&
              static_cast<size_t>(snprintf(line, size, "%s", QARNCSzListGet(lines, 0))) < size;
    QARNCSzListFree(lines);
    return ok;
}

// The patch's line for its archive, made to name the staged file instead:
// the same checksum, size and sample.
bool renamedLine(const char *line, const char *name, char *out, size_t size)
{
    char crc[32], bytes[32], path[256], position[32], sum[32];
    if (sscanf(line, "%31s %31s %255s %31s %31s", crc, bytes, path, position, sum) != 5) {
        return false;
    }
    return static_cast<size_t>(snprintf(out, size, "%s %s %s %s %s", crc, bytes, name, position, sum)) < size;
}

// Whether the staged archive at slot checks against the line that
// checksumFile holds for lineName (renamed to the staged name), in dir.
bool archiveChecks(const std::string &dir, int slot, const std::string &checksumFile, const char *lineName)
{
    char line[512], check[600];
    const char *name = kEntries[slot].name;
    if (!oneChecksumLine(checksumFile, lineName, line, sizeof(line)) ||
        !renamedLine(line, name, check, sizeof(check))) {
        return false;
    }
    return QARNCCksumCheckEntry(dir.c_str(), check) == 0;
}

// A patch whose system archive is gone from the update directory although
// its checksum file lists it: an earlier run of it that was stopped moved it
// to the volume (or decompressed it there) and may not have written the
// volume's line.  The staged file counts only when it checks: the moved
// archive against the patch's own line for it, a decompressed one against
// the volume's line.  Its slot, or -1.
int takeEarlierStaging()
{
    const std::string v = gUpdaterSettings.volumePath;
    const std::string patchSums = updatePath(kPatchChecksum);
    int slot = SlotTgz;
    std::string reference = patchSums;
    bool ok;
    struct stat st;
    // A moved archive counts by its content alone, which the patch's own
    // line vouches for (the patch may have had it owned by anybody); a
    // decompressed one and the line it is checked against only as root's own.
    if (fstatat(gStaging.volume, UPDT_STAGED_TGZ, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        ok = archiveChecks(v, SlotTgz, patchSums, kArchive);
        if (ok) {
            makeRootsOwn(UPDT_STAGED_TGZ);
        }
    } else if (isRootsAt(gStaging.volume, UPDT_STAGED_TAR, S_IFREG)) {
        slot = SlotTar;
        reference = volumePath(UPDT_STAGED_CHECKSUM);
        ok = isRootsAt(gStaging.volume, UPDT_STAGED_CHECKSUM, S_IFREG) &&
             archiveChecks(v, SlotTar, reference, UPDT_STAGED_TAR);
    } else {
        QARNC_LOG(LOG_ERR, "%s is neither in %s nor staged on %s", kArchive, gUpdaterSettings.updateDir, v.c_str());
        return -1;
    }
    const std::string staged = volumePath(kEntries[slot].name);
    if (!ok) {
        QARNC_LOG(LOG_ERR, "%s does not check against %s [0x%04X]", staged.c_str(), reference.c_str(),
                  VelmErrChecksumMismatch);
        return -1;
    }
    QARNC_LOG(LOG_ERR, "%s was staged by an earlier run and checks against %s", staged.c_str(), reference.c_str());
    return slot;
}

// The folder beside the staged names for an earlier staging: root's own,
// closed to others, made by this run.
int makeAsideFolder(int volume)
{
    for (int round = 0; round < 3; ++round) {
        if (mkdirat(volume, UPDT_STAGING_ASIDE_DIR, 0700) == 0) {
            int fd = QARNCFileOpenRootsAt(volume, UPDT_STAGING_ASIDE_DIR, S_IFDIR);
            if (fd >= 0) {
                return fd;
            }
        } else if (errno != EEXIST) {
            break;
        }
        if (!moveAsideForeign(volume, UPDT_STAGING_ASIDE_DIR, S_IFDIR)) {
            break;
        }
    }
    QARNC_LOG(LOG_ERR, "cannot make %s [%m]", volumePath(UPDT_STAGING_ASIDE_DIR).c_str());
    return -1;
}

// Removes the set-aside folder, whatever is left in it.
void removeAsideFolder(int volume, int aside)
{
    if (QARNCFileEmptyDir(aside) != 0 ||
        (unlinkat(volume, UPDT_STAGING_ASIDE_DIR, AT_REMOVEDIR) != 0 && errno != ENOENT)) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", volumePath(UPDT_STAGING_ASIDE_DIR).c_str());
    }
    close(aside);
}

// Sets aside every staged entry of an earlier staging (but the archive of
// keepSlot, which this run takes as its own) and keeps a copy of the
// volume's checksum file.  False when the folder cannot be made or an entry
// will not move (what moved is then back).
bool setAsideEarlierStaging(int keepSlot)
{
    StagingState &st = gStaging;
    st.aside = makeAsideFolder(st.volume);
    if (st.aside < 0) {
        return false;
    }
    for (int slot = 0; slot < SlotCount; ++slot) {
        const char *name = kEntries[slot].name;
        if (slot == keepSlot || !existsAt(st.volume, name)) {
            continue;
        }
        if (!isRootsAt(st.volume, name, kindOf(slot))) {
            if (!moveAsideForeign(st.volume, name, kindOf(slot))) {
                return false;
            }
            continue;
        }
        if (renameat2(st.volume, name, st.aside, name, RENAME_NOREPLACE) != 0) {
            QARNC_LOG(LOG_ERR, "cannot set %s aside [%m]", volumePath(name).c_str());
            return false;
        }
        st.setAside[slot] = true;
    }
    const char *sums = UPDT_STAGED_CHECKSUM;
    if (isRootsAt(st.volume, sums, S_IFREG)) {
        if (QARNCFileCopyAt(st.volume, sums, st.aside, sums, 0) != 0) {
            QARNC_LOG(LOG_ERR, "cannot keep a copy of %s [%m]", volumePath(sums).c_str());
            return false;
        }
        st.checksumKept = true;
    } else if (existsAt(st.volume, sums) && !moveAsideForeign(st.volume, sums, S_IFREG)) {
        return false;
    }
    return true;
}

bool anythingSetAside()
{
    for (bool b : gStaging.setAside) {
        if (b) {
            return true;
        }
    }
    return false;
}

// A volume that a failed staging left without room had none for the new
// staging beside the earlier one.
bool volumeIsFull()
{
    struct statfs fs;
    return fstatfs(gStaging.volume, &fs) == 0 &&
           static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize) < kNoRoomBytes;
}

// Ends this run's staging: on success only what it replaced goes, on
// failure everything it did is undone.
void closeStaging(bool completed)
{
    StagingState &st = gStaging;
    if (!st.open) {
        return;
    }
    const int v = st.volume;
    bool archiveStaged = st.staged[SlotTar] || st.staged[SlotTgz] || st.earlierSlot >= 0;
    if (!completed) {
        if (anythingSetAside() && volumeIsFull()) {
            QARNC_LOG(LOG_ERR, "%s has no room for the new staging beside the earlier one: the earlier staging is put"
                      " back", gUpdaterSettings.volumePath);
        }
        for (int slot = 0; slot < SlotCount; ++slot) {
            const Entry &e = kEntries[slot];
            bool giveBack = st.movedIn[slot] || (slot == SlotTgz && st.earlierSlot == SlotTgz);
            if (giveBack) {
                // Moved out of the update directory, it goes back there: the
                // patch holds the only other copy of nothing.
                const std::string from = volumePath(e.name);
                const std::string to = updatePath(e.from);
                if (existsPath(to) || moveFile(from, to) != 0) {
                    QARNC_LOG(LOG_ERR, "%s fail.", moveLine(from, to).c_str());
                }
            } else if (st.staged[slot] && QARNCFileRemoveTreeAt(v, e.name) != 0) {
                QARNC_LOG(LOG_ERR, "unlink %s fail [%m]", volumePath(e.name).c_str());
            }
        }
        if (st.checksumWritten && !st.checksumKept && unlinkat(v, UPDT_STAGED_CHECKSUM, 0) != 0) {
            QARNC_LOG(LOG_ERR, "unlink %s fail [%m]", volumePath(UPDT_STAGED_CHECKSUM).c_str());
        }
        if (st.checksumWritten && st.checksumKept &&
            renameat(st.aside, UPDT_STAGED_CHECKSUM, v, UPDT_STAGED_CHECKSUM) != 0) {
            QARNC_LOG(LOG_ERR, "cannot put %s back [%m]", volumePath(UPDT_STAGED_CHECKSUM).c_str());
        }
    }
    for (int slot = 0; slot < SlotCount; ++slot) {
        if (!st.setAside[slot]) {
            continue;
        }
        const char *name = kEntries[slot].name;
        bool replaced = completed && (st.staged[slot] || (isArchiveSlot(slot) && archiveStaged));
        if (replaced) {
            if (QARNCFileRemoveTreeAt(st.aside, name) != 0) {
                QARNC_LOG(LOG_ERR, "remove %s fail [%m]", asidePath(name).c_str());
            }
        } else {
            renameInto(st.aside, v, name, volumePath(name), kindOf(slot));
        }
    }
    if (st.aside >= 0) {
        removeAsideFolder(v, st.aside);
    }
    st = StagingState{};
}

// A folder of set-aside entries at the start of a staging is what a run
// that died in its staging left: it is brought to an end first.  What the
// dead run staged stays where it is newer (its moved entries exist nowhere
// else); an entry it set aside comes back where the name is free, and an
// earlier system archive also where the dead run's decompressed one does
// not check; the rest goes.
void finishDeadStaging(int volume)
{
    const char *dirName = UPDT_STAGING_ASIDE_DIR;
    if (!existsAt(volume, dirName)) {
        return;
    }
    int aside = QARNCFileOpenRootsAt(volume, dirName, S_IFDIR);
    if (aside < 0) {
        moveAsideForeign(volume, dirName, S_IFDIR);
        return;
    }
    QARNC_LOG(LOG_ERR, "%s holds what a staging that did not finish set aside: it is brought to an end",
              volumePath(dirName).c_str());
    const std::string v = gUpdaterSettings.volumePath;
    const std::string asideDir = volumePath(dirName);
    int earlier = isRootsAt(aside, UPDT_STAGED_TAR, S_IFREG) ? SlotTar
                  : isRootsAt(aside, UPDT_STAGED_TGZ, S_IFREG) ? SlotTgz
                                                               : -1;
    bool haveArchive = existsAt(volume, UPDT_STAGED_TAR) || existsAt(volume, UPDT_STAGED_TGZ);
    bool earlierWins = earlier >= 0 && haveArchive && !existsAt(volume, UPDT_STAGED_TGZ) &&
                       !archiveChecks(v, SlotTar, volumePath(UPDT_STAGED_CHECKSUM), UPDT_STAGED_TAR) &&
                       archiveChecks(asideDir, earlier, asideDir + "/" + UPDT_STAGED_CHECKSUM, kEntries[earlier].name);
    if (earlierWins) {
        QARNC_LOG(LOG_ERR, "%s does not check: the earlier staging's %s comes back", volumePath(UPDT_STAGED_TAR).c_str(),
                  kEntries[earlier].name);
        unlinkat(volume, UPDT_STAGED_TAR, 0);
        renameat(aside, UPDT_STAGED_CHECKSUM, volume, UPDT_STAGED_CHECKSUM);
        haveArchive = false;
    }
    for (int slot = 0; slot < SlotCount; ++slot) {
        const char *name = kEntries[slot].name;
        if (!existsAt(aside, name)) {
            continue;
        }
        bool taken = isArchiveSlot(slot) ? haveArchive : existsAt(volume, name);
        if (taken) {
            if (QARNCFileRemoveTreeAt(aside, name) != 0) {
                QARNC_LOG(LOG_ERR, "remove %s fail [%m]", (asideDir + "/" + name).c_str());
            }
        } else if (renameInto(aside, volume, name, volumePath(name), kindOf(slot)) && isArchiveSlot(slot)) {
            haveArchive = true;
        }
    }
    if (!existsAt(volume, UPDT_STAGED_CHECKSUM) && existsAt(aside, UPDT_STAGED_CHECKSUM)) {
        renameat(aside, UPDT_STAGED_CHECKSUM, volume, UPDT_STAGED_CHECKSUM);
    }
    removeAsideFolder(volume, aside);
}

}  // namespace

void UPDTRemoveStagedFiles()
{
    closeStaging(false);
}

int UPDTIsRegularPatchFile(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    // Devices are never opened: an open may act on the device.
    if (!S_ISREG(st.st_mode)) {
        return -1;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? 1 : -1;
}

int UPDTStagePatch(const PatchInfo *patch, int decompress)
{
    // Nothing is touched before the staging knows what it stages.
    if (patch == nullptr || UPDTStopNoticed()) {
        return -1;
    }
    StagingState &st = gStaging;
    st.volume = UPDTVolumeDir();
    if (st.volume < 0) {
        QARNC_LOG(LOG_ERR, "cannot open %s [%m]", gUpdaterSettings.volumePath);
        return -1;
    }
    finishDeadStaging(st.volume);

    const std::string archive = updatePath(kArchive);
    // The archive to stage: decompressed or moved from the update directory,
    // one that an earlier run of this patch staged, or none.
    enum class Source { None, Decompress, Move, Earlier } source;
    int present = UPDTIsRegularPatchFile(archive.c_str());
    char line[512];
    if (present < 0) {
        QARNC_LOG(LOG_ERR, "%s is not a regular file", archive.c_str());
        return -1;
    } else if (present == 1) {
        source = shouldDecompress(*patch, decompress) ? Source::Decompress : Source::Move;
    } else if (oneChecksumLine(updatePath(kPatchChecksum), kArchive, line, sizeof(line))) {
        // The patch was built with its archive: an earlier run took it.
        st.earlierSlot = takeEarlierStaging();
        if (st.earlierSlot < 0) {
            return -1;
        }
        source = Source::Earlier;
    } else {
        QARNC_LOG(LOG_ERR, "the patch carries no %s: no system archive is staged", kArchive);
        source = Source::None;
    }

    st.open = true;
    int rc = setAsideEarlierStaging(st.earlierSlot) ? 0 : -1;
    const char *staged = nullptr;
    if (rc == 0 && source == Source::Decompress) {
        staged = UPDT_STAGED_TAR;
        rc = decompressArchive(*patch, archive);
    } else if (rc == 0 && source == Source::Move) {
        QARNC_LOG(LOG_ERR, "Move hda1.tgz to %s", UPDT_STAGED_TGZ);
        staged = UPDT_STAGED_TGZ;
        rc = stageByMove(SlotTgz);
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", moveLine(archive, volumePath(staged)).c_str());
        }
    } else if (source == Source::Earlier) {
        staged = kEntries[st.earlierSlot].name;
    }
    if (rc == 0 && staged != nullptr) {
        rc = writeChecksumLine(staged);
    }
    // The last boundary of the run: once the packages move, it completes.
    if (rc == 0 && UPDTStopNoticed()) {
        rc = -1;
    }
    if (rc != 0) {
        closeStaging(false);
        return -1;
    }
    UPDTProgressSet('C', 70);
    moveOtherArchives();
    // Staged below the volume's path on another filesystem (the volume was
    // unmounted meanwhile), the update would be gone at the next boot.
    if (UPDTVolumeCheck() != 0) {
        closeStaging(false);
        return -1;
    }
    closeStaging(true);
    return 0;
}
