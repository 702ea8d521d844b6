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
// entry it moved or copied out of an update directory, each record on the
// disk before the step it announces.  The commit then renames the new
// entries into place, what they replace into a second folder of root's, and
// removes that folder and the copies' sources only once the volume is
// synced.  A run that fails before its commit gives back what it moved and
// removes its folder; the next run finishes or undoes a dead one by its
// journal alone, never by what happens to exist on the volume.
//
// The volume's root is a place other users may write: the program's own
// names there are made afresh (never written through, never followed), and
// whatever another user put at one of them is moved aside and never used.
// Patch and volume paths are never put into a shell line: every program runs
// with an argument vector.  The log lines keep the command texts.
#include "updt.h"
#include "velm.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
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

// The staged entries, and where each comes from in the update directory.
// The two forms of the system archive are one entry: either replaces both.
enum Slot { SlotTar, SlotTgz, SlotChecksum, SlotPackages, SlotIndex, SlotImage, SlotSas, SlotCount };
struct Entry {
    const char *name;
    const char *from;
    bool tree;
};
// In the order of the commit: the archive first, then its line.
constexpr Entry kEntries[SlotCount] = {
    {UPDT_STAGED_TAR, nullptr, false},
    {UPDT_STAGED_TGZ, kArchive, false},
    {UPDT_STAGED_CHECKSUM, nullptr, false},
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

int slotNamed(const std::string &name)
{
    for (int slot = 0; slot < SlotCount; ++slot) {
        if (name == kEntries[slot].name) {
            return slot;
        }
    }
    return -1;
}

// ---- the journal ----

enum class StageState { None, Open, Staged, Committing };
constexpr const char *kStateWords[] = {"", "open", "staged", "committing"};

// An entry taken out of an update directory: renamed (given back on undo)
// or copied (its source removed once the commit is on the disk).  The
// source's identity keeps a later patch unpacked at the same path from
// being taken for it.
struct Move {
    bool copied = false;
    int slot = 0;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    std::string changed;   // the status change time, "seconds.nanoseconds": an inode number comes back
    std::string origin;
};

struct StageJournal {
    StageState state = StageState::None;
    std::vector<Move> moves;
    std::vector<int> staged;
};

int stagingBuild()
{
    SystemInfo sys;
    int code = 0;
    return UPDTGetSystemInfo("/", &sys, &code) == 0 ? sys.buildnumber : 0;
}

std::string journalText(const StageJournal &j)
{
    std::string text = std::to_string(stagingBuild()) + "\n";
    text += std::string("state ") + kStateWords[static_cast<int>(j.state)] + "\n";
    for (const Move &m : j.moves) {
        text += std::string(m.copied ? "copied " : "moved ") + kEntries[m.slot].name + " " + std::to_string(m.dev) +
                " " + std::to_string(m.ino) + " " + m.changed + " " + m.origin + "\n";
    }
    for (int slot : j.staged) {
        text += std::string("staged ") + kEntries[slot].name + "\n";
    }
    return text;
}

bool parseNumber(const std::string &word, unsigned long long &value)
{
    if (word.empty() || word.size() > 20 || word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = strtoull(word.c_str(), nullptr, 10);
    return true;
}

// The journal's text, whole and of the running build, or false.
bool parseJournal(const std::string &text, StageJournal &j)
{
    j = StageJournal{};
    if (text.empty() || text.back() != '\n') {
        return false;
    }
    std::vector<std::string> lines;
    for (size_t i = 0; i < text.size();) {
        size_t e = text.find('\n', i);
        lines.push_back(text.substr(i, e - i));
        i = e + 1;
    }
    unsigned long long build = 0;
    if (lines.size() < 2 || !parseNumber(lines[0], build) || build == 0 ||
        build != static_cast<unsigned long long>(stagingBuild())) {
        return false;
    }
    for (int s = 1; s <= 3 && j.state == StageState::None; ++s) {
        if (lines[1] == std::string("state ") + kStateWords[s]) {
            j.state = static_cast<StageState>(s);
        }
    }
    if (j.state == StageState::None) {
        return false;
    }
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        size_t a = l.find(' ');
        size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
        std::string word = l.substr(0, a);
        std::string name = a == std::string::npos ? "" : l.substr(a + 1, b == std::string::npos ? b : b - a - 1);
        int slot = slotNamed(name);
        if (slot < 0) {
            return false;
        }
        if (word == "staged" && b == std::string::npos) {
            j.staged.push_back(slot);
            continue;
        }
        size_t c = b == std::string::npos ? b : l.find(' ', b + 1);
        size_t d = c == std::string::npos ? c : l.find(' ', c + 1);
        size_t e = d == std::string::npos ? d : l.find(' ', d + 1);
        Move m;
        m.slot = slot;
        m.copied = word == "copied";
        if ((word != "moved" && word != "copied") || e == std::string::npos ||
            !parseNumber(l.substr(b + 1, c - b - 1), m.dev) || !parseNumber(l.substr(c + 1, d - c - 1), m.ino)) {
            return false;
        }
        m.changed = l.substr(d + 1, e - d - 1);
        m.origin = l.substr(e + 1);
        if (m.origin.empty() || m.origin[0] != '/') {
            return false;
        }
        j.moves.push_back(m);
    }
    return true;
}

// A record of the journal: written under a name of its own, synced, renamed
// onto its name, and the folder and the volume's root synced after it, so
// that it is on the disk whole before the step it announces.
int writeRecord(int folder, int volume, const char *name, const std::string &text)
{
    if (QARNCFileWriteReplacingAt(folder, name, text.data(), text.size(), 0600) != 0) {
        return -1;
    }
    return fsync(volume);
}

// The journal in the backup folder: root's own whole file of the running
// build, or nothing (false).
bool readStageJournal(int backup, StageJournal &j)
{
    j = StageJournal{};
    int fd = QARNCFileOpenRootsAt(backup, UPDT_STAGING_JOURNAL, S_IFREG);
    if (fd < 0) {
        return false;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    // A few lines of names and paths: anything much longer is no journal.
    while ((n = QARNCProcRead(fd, buf, sizeof(buf))) > 0 && text.size() <= 65536) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return n == 0 && text.size() <= 65536 && parseJournal(text, j);
}

// Writes the journal j into the backup folder; false (logged) when it is not
// on the disk.
bool writeJournal(int backup, int volume, const StageJournal &j)
{
    if (writeRecord(backup, volume, UPDT_STAGING_JOURNAL, journalText(j)) != 0) {
        QARNC_LOG(LOG_ERR, "cannot write %s/%s/%s [%m]", gUpdaterSettings.volumePath, UPDT_BOOT_BACKUP_DIR,
                  UPDT_STAGING_JOURNAL);
        return false;
    }
    return true;
}

bool isStaged(const StageJournal &j, int slot)
{
    return std::find(j.staged.begin(), j.staged.end(), slot) != j.staged.end();
}

// ---- names in the volume's root ----

std::string volumePath(const char *name)
{
    return std::string(gUpdaterSettings.volumePath) + "/" + name;
}

std::string stagingPath(const char *name)
{
    return volumePath(UPDT_STAGING_DIR) + "/" + name;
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

// Whatever another user put at one of the program's names is moved aside,
// as it is, and never used.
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

// A folder of root's own at name in the volume's root, closed to others:
// the one of root's that stands there, or one made afresh by mkdir (another
// user's entry there is moved aside first), its name synced into the
// volume's root.  A descriptor, or -1.
int ownFolder(int volume, const char *name)
{
    for (int round = 0; round < 4; ++round) {
        int fd = QARNCFileOpenRootsAt(volume, name, S_IFDIR);
        if (fd >= 0) {
            return fd;
        }
        if (errno != ENOENT && !moveAsideForeign(volume, name, S_IFDIR)) {
            break;
        }
        if (mkdirat(volume, name, 0700) != 0) {
            if (errno == EEXIST) {
                continue;   // somebody was quicker: look again
            }
            break;
        }
        fd = QARNCFileOpenRootsAt(volume, name, S_IFDIR);
        if (fd >= 0 && fsync(volume) == 0) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    QARNC_LOG(LOG_ERR, "cannot make %s [%m]", volumePath(name).c_str());
    return -1;
}

// Removes the folder of root's at name in the volume's root that fd holds,
// whatever is left in it.
bool removeFolder(int volume, const char *name, int fd)
{
    struct stat held, atName;
    if (QARNCFileEmptyDir(fd) != 0 || fstat(fd, &held) != 0) {
        return false;
    }
    if (fstatat(volume, name, &atName, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    return held.st_dev != atName.st_dev || held.st_ino != atName.st_ino || unlinkat(volume, name, AT_REMOVEDIR) == 0;
}

std::string changeTime(const struct stat &st)
{
    char text[48];
    snprintf(text, sizeof(text), "%lld.%09ld", static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return text;
}

// The name beside a copied source under which it is removed once the
// commit is on the disk: a removal cut short leaves a part of it only there,
// never at its name, where a later run would take the part for the patch's.
std::string committedName(const std::string &base)
{
    return "." + base + ".committed";
}

// The directory of path and its last name, for the *at calls.
bool splitPath(const std::string &path, std::string &dir, std::string &base)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        return false;
    }
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
    return true;
}

// Copies the entry src of srcDir to dst of dstDir as new entries of the
// program's own: files created afresh and synced, directories made and
// synced, links made again (never followed).  Nothing else is copied.
int copyTree(int srcDir, const char *src, int dstDir, const char *dst)
{
    struct stat st;
    if (fstatat(srcDir, src, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        return QARNCFileCopyAt(srcDir, src, dstDir, dst, (st.st_mode & 0755) | 0600);
    }
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = readlinkat(srcDir, src, target, sizeof(target) - 1);
        if (n < 0) {
            return -1;
        }
        target[n] = '\0';
        return symlinkat(target, dstDir, dst);
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (mkdirat(dstDir, dst, 0700) != 0) {
        return -1;
    }
    int in = openat(srcDir, src, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int out = openat(dstDir, dst, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int listFd = in >= 0 ? fcntl(in, F_DUPFD_CLOEXEC, 0) : -1;
    DIR *list = listFd >= 0 ? fdopendir(listFd) : nullptr;
    int rc = list != nullptr && out >= 0 ? 0 : -1;
    if (list == nullptr && listFd >= 0) {
        close(listFd);
    }
    while (rc == 0) {
        errno = 0;
        dirent *e = readdir(list);
        if (e == nullptr) {
            // A read error is not the end of the directory.
            rc = errno == 0 ? 0 : -1;
            break;
        }
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            rc = copyTree(in, e->d_name, out, e->d_name);
        }
    }
    int e = errno;
    if (rc == 0 && (fchmod(out, (st.st_mode & 0755) | 0700) != 0 || fsync(out) != 0)) {
        rc = -1;
        e = errno;
    }
    if (list != nullptr) {
        closedir(list);
    }
    if (in >= 0) {
        close(in);
    }
    if (out >= 0) {
        close(out);
    }
    errno = e;
    return rc;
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

// ---- this run's staging ----

struct Staging {
    bool open = false;
    int volume = -1;       // the run's volume (not ours to close)
    dev_t volumeDev = 0;
    int backup = -1;       // the run's backup folder, which holds the journal
    int folder = -1;       // the staging folder
    StageJournal journal;
};
Staging gStaging;
// An undo of this run that left an entry in the staging folder: the journal
// that names it must outlive the run.
bool gUndoLeftEntries = false;

bool journalState(StageState state)
{
    Staging &st = gStaging;
    st.journal.state = state;
    return writeJournal(st.backup, st.volume, st.journal);
}

void closeFds(Staging &st)
{
    if (st.folder >= 0) {
        close(st.folder);
    }
    if (st.backup >= 0) {
        close(st.backup);
    }
    st = Staging{};
}

// A folder of root's at name that no journal names (the recovery has
// finished or undone whatever a journal did name): its content counts for
// nothing, and is never deleted either; it is renamed to
// ".orphan-<name>.<16 hex digits>" beside it.
bool setAsideOrphan(int volume, const char *name)
{
    if (!isRootsAt(volume, name, S_IFDIR)) {
        return true;   // none, or another user's: ownFolder moves that aside
    }
    unsigned long long salt = 0;
    if (getrandom(&salt, sizeof(salt), 0) != static_cast<ssize_t>(sizeof(salt))) {
        salt = static_cast<unsigned long long>(getpid()) << 20;   // the no-replace rename still decides
    }
    char moved[128];
    snprintf(moved, sizeof(moved), ".orphan-%s.%016llx", name, salt);
    if (renameat2(volume, name, volume, moved, RENAME_NOREPLACE) != 0) {
        QARNC_LOG(LOG_ERR, "cannot move %s aside [%m]", volumePath(name).c_str());
        return false;
    }
    QARNC_LOG(LOG_ERR, "%s is named by no journal: moved aside to %s, never used", volumePath(name).c_str(),
              volumePath(moved).c_str());
    return true;
}

// Opens this run's staging: its journal first, then the staging folder.
bool openStaging()
{
    Staging &st = gStaging;
    st = Staging{};
    st.volume = UPDTVolumeDir();
    struct stat vs;
    if (st.volume < 0 || fstat(st.volume, &vs) != 0) {
        QARNC_LOG(LOG_ERR, "cannot open %s [%m]", gUpdaterSettings.volumePath);
        return false;
    }
    st.volumeDev = vs.st_dev;
    st.backup = VELMBootBackupFolder(1);
    if (st.backup < 0 || !journalState(StageState::Open)) {
        closeFds(st);
        return false;
    }
    UPDTTestPoint("journal-open");
    if (!setAsideOrphan(st.volume, UPDT_STAGING_DIR)) {
        unlinkat(st.backup, UPDT_STAGING_JOURNAL, 0);
        closeFds(st);
        return false;
    }
    st.folder = ownFolder(st.volume, UPDT_STAGING_DIR);
    if (st.folder < 0) {
        unlinkat(st.backup, UPDT_STAGING_JOURNAL, 0);
        closeFds(st);
        return false;
    }
    st.open = true;
    return true;
}

// Takes the entry of slot out of the update directory into the staging
// folder: renamed where it lies on the volume's filesystem and is root's
// own, else copied (its source stays until the commit is on the disk); the
// journal names it before it moves.  1 staged, 0 the patch has none, -1
// failed (nothing of it is in the staging folder, its source is where it
// was).
int takeFromUpdateDir(int slot)
{
    Staging &st = gStaging;
    const Entry &e = kEntries[slot];
    const std::string origin = updatePath(e.from);
    struct stat src;
    if (lstat(origin.c_str(), &src) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if ((src.st_mode & S_IFMT) != kindOf(slot)) {
        errno = EINVAL;
        return -1;
    }
    std::string dir, base;
    if (!splitPath(origin, dir, base) || origin.find('\n') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    Move m;
    m.slot = slot;
    m.dev = src.st_dev;
    m.ino = src.st_ino;
    m.changed = changeTime(src);
    m.origin = origin;
    m.copied = src.st_dev != st.volumeDev || !isRootsAt(AT_FDCWD, origin.c_str(), kindOf(slot));
    st.journal.moves.push_back(m);
    if (!journalState(StageState::Open)) {
        st.journal.moves.pop_back();
        return -1;
    }
    UPDTTestPoint((std::string(m.copied ? "copy " : "move ") + e.name).c_str());
    int rc = m.copied ? copyTree(AT_FDCWD, origin.c_str(), st.folder, e.name)
                      : renameat(AT_FDCWD, origin.c_str(), st.folder, e.name);
    if (rc != 0) {
        int err = errno;
        if (m.copied && QARNCFileRemoveTreeAt(st.folder, e.name) != 0) {
            QARNC_LOG(LOG_ERR, "remove %s fail [%m]", stagingPath(e.name).c_str());
        }
        // Nothing of it was taken: the journal no longer names it.
        st.journal.moves.pop_back();
        (void)journalState(StageState::Open);
        errno = err;
        return -1;
    }
    return 1;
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
    struct statfs fs;
    if (fstatfs(UPDTVolumeDir(), &fs) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to statfs %s [%m]", gUpdaterSettings.volumePath);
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

int decompressArchive(const PatchInfo &patch, const std::string &archive)
{
    QARNC_LOG(LOG_ERR, "Decompress hda1.tgz to VelmUpgrade.tar");
    const std::string target = volumePath(UPDT_STAGED_TAR);
    const std::string command = std::string(kXz) + " -cd " + archive + " > " + target;
    int out = openat(gStaging.folder, UPDT_STAGED_TAR, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        QARNC_LOG(LOG_ERR, "cannot make %s [%m]", stagingPath(UPDT_STAGED_TAR).c_str());
        QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", command.c_str());
        return -1;
    }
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
    // xz's output counts only once it is on the disk.
    if (rc == 0 && fsync(out) != 0) {
        QARNC_LOG(LOG_ERR, "cannot sync %s [%m]", stagingPath(UPDT_STAGED_TAR).c_str());
        rc = -1;
    }
    close(out);
    return rc;
}

// The staging folder's "checksum.velm" with the one line of the staged
// archive: the cksum line, the sample position plus the size, the sample
// sum.  cksum runs inside the folder, which only root can reach, on the base
// name, which the line then holds.
int writeChecksumLine(const char *staged)
{
    const int folder = gStaging.folder;
    const std::string stagedPath = volumePath(staged);
    // The parent reaches the staged file through the folder it holds open.
    const std::string inFolder = "/proc/self/fd/" + std::to_string(folder) + "/" + staged;
    FILE *cksum = nullptr;
    int result = -1;
    char line[512] = "";
    int previousDir = QARNCProcChildDirSet(folder);

    if (!isRootsAt(folder, staged, S_IFREG)) {
        QARNC_LOG(LOG_ERR, "%s not exists!", stagedPath.c_str());
        goto out;
    }
    cksum = QARNCPopen(kCksum, "rd", "-o", "3", staged, static_cast<const char *>(nullptr));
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
        if (QARNCCksumSample(inFolder.c_str(), &position, &sum, &size) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to calculate checksum of %s", stagedPath.c_str());
            goto out;
        }
        char text[640];
        int len = snprintf(text, sizeof(text), "%s %ld %ld\n", line, static_cast<long>(position + size),
                           static_cast<long>(sum));
        int fd = openat(folder, UPDT_STAGED_CHECKSUM, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            QARNC_LOG(LOG_ERR, "Failed to open file %s", stagingPath(UPDT_STAGED_CHECKSUM).c_str());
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
        if (!ok) {
            QARNC_LOG(LOG_ERR, "Failed to write checksum file");
            unlinkat(folder, UPDT_STAGED_CHECKSUM, 0);
            goto out;
        }
    }
    result = 0;
    QARNC_LOG(LOG_ERR, "checksum of %s is written", stagedPath.c_str());
out:
    QARNCProcChildDirSet(previousDir);
    if (cksum != nullptr) {
        QARNCPclose(cksum);
    }
    if (result != 0) {
        QARNC_LOG(LOG_ERR, "Failed to write checksum of %s under %s", stagedPath.c_str(), gUpdaterSettings.volumePath);
    }
    return result;
}

std::string moveLine(const std::string &from, const std::string &to)
{
    return std::string(kMv) + " -fT -- " + from + " " + to;
}

// The other archives follow the system archive; a failed move only logs.
void moveOtherArchives()
{
    for (int slot = SlotPackages; slot < SlotCount; ++slot) {
        const Entry &e = kEntries[slot];
        if (takeFromUpdateDir(slot) >= 0) {
            continue;
        }
        const std::string from = updatePath(e.from);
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

// A patch whose system archive is gone from the update directory although
// its checksum file lists it: a committed run of it staged the archive as
// "VelmUpgrade.tar.gz".  It counts only as root's own file, closed to
// others, with one link, and only by its bytes: they are copied through the
// one descriptor that was judged into the staging folder, and the copy must
// check against the patch's own line.  0, or -1 (logged).
int takeEarlierArchive()
{
    Staging &st = gStaging;
    const std::string v = gUpdaterSettings.volumePath;
    const std::string staged = volumePath(UPDT_STAGED_TGZ);
    int fd = QARNCFileOpenRootsAt(st.volume, UPDT_STAGED_TGZ, S_IFREG);
    if (fd < 0) {
        if (errno != ENOENT) {
            // Somebody else's file is never taken over.
            moveAsideForeign(st.volume, UPDT_STAGED_TGZ, S_IFREG);
        }
        QARNC_LOG(LOG_ERR, "%s is neither in %s nor staged on %s", kArchive, gUpdaterSettings.updateDir, v.c_str());
        return -1;
    }
    int rc = QARNCFileCopyFdAt(fd, st.folder, UPDT_STAGED_TGZ, 0644);
    close(fd);
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "cannot copy %s into %s [%m]", staged.c_str(), volumePath(UPDT_STAGING_DIR).c_str());
        return -1;
    }
    const std::string patchSums = updatePath(kPatchChecksum);
    char line[512], check[600];
    // The copy is checked inside the folder that only root can reach.
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool checks = back >= 0 && oneChecksumLine(patchSums, kArchive, line, sizeof(line)) &&
                  renamedLine(line, UPDT_STAGED_TGZ, check, sizeof(check)) && fchdir(st.folder) == 0 &&
                  QARNCCksumCheckEntry(".", check) == 0;
    if (back >= 0 && fchdir(back) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to chdir back to %s [%m]", gUpdaterSettings.updateDir);
        checks = false;
    }
    if (back >= 0) {
        close(back);
    }
    if (!checks) {
        QARNC_LOG(LOG_ERR, "%s does not check against %s [0x%04X]", staged.c_str(), patchSums.c_str(),
                  VelmErrChecksumMismatch);
        return -1;
    }
    QARNC_LOG(LOG_ERR, "%s was staged by an earlier run and checks against %s", staged.c_str(), patchSums.c_str());
    return 0;
}

// The staging is whole: everything in it and on the volume is on the disk,
// then the journal says so with the staged names.
bool markStaged()
{
    Staging &st = gStaging;
    if (syncfs(st.volume) != 0 || fsync(st.folder) != 0) {
        QARNC_LOG(LOG_ERR, "cannot sync %s [%m]", gUpdaterSettings.volumePath);
        return false;
    }
    st.journal.staged.clear();
    for (int slot = 0; slot < SlotCount; ++slot) {
        if (existsAt(st.folder, kEntries[slot].name)) {
            st.journal.staged.push_back(slot);
        }
    }
    if (!journalState(StageState::Staged)) {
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
        if (slot != SlotChecksum && existsAt(volume, kEntries[slot].name)) {
            return true;
        }
    }
    return false;
}

// Undoes a staging before its commit: every entry moved out of an update
// directory goes back there (renamed, never onto an entry that stands at its
// name), the rest of the staging folder goes.  An entry that cannot go back
// stays in the folder and in the journal, and a line says where it is.
// True when nothing is left.
bool undoStaging(int volume, int backup, int folder, StageJournal &j)
{
    std::vector<Move> left;
    for (auto it = j.moves.rbegin(); it != j.moves.rend(); ++it) {
        const Move &m = *it;
        const char *name = kEntries[m.slot].name;
        if (m.copied || folder < 0 || !existsAt(folder, name)) {
            continue;
        }
        if (renameat2(folder, name, AT_FDCWD, m.origin.c_str(), RENAME_NOREPLACE) != 0) {
            QARNC_LOG(LOG_ERR, "%s stays in %s: it could not be given back to %s [%m]", name,
                      volumePath(UPDT_STAGING_DIR).c_str(), m.origin.c_str());
            left.push_back(m);
        }
    }
    if (folder >= 0) {
        for (int slot = 0; slot < SlotCount; ++slot) {
            bool keep = std::any_of(left.begin(), left.end(), [slot](const Move &m) { return m.slot == slot; });
            if (!keep && QARNCFileRemoveTreeAt(folder, kEntries[slot].name) != 0) {
                QARNC_LOG(LOG_ERR, "unlink %s fail [%m]", stagingPath(kEntries[slot].name).c_str());
            }
        }
    }
    if (!left.empty()) {
        j.moves = left;
        j.staged.clear();
        j.state = StageState::Open;
        (void)writeJournal(backup, volume, j);   // logged; the entries stay in the folder either way
        return false;
    }
    if (folder >= 0 && !removeFolder(volume, UPDT_STAGING_DIR, folder)) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", volumePath(UPDT_STAGING_DIR).c_str());
    }
    // The journal goes last: the folder it names is gone first.
    if (unlinkat(backup, UPDT_STAGING_JOURNAL, 0) != 0 && errno != ENOENT) {
        QARNC_LOG(LOG_ERR, "unlink %s/%s/%s fail [%m]", gUpdaterSettings.volumePath, UPDT_BOOT_BACKUP_DIR,
                  UPDT_STAGING_JOURNAL);
        return false;
    }
    (void)fsync(backup);
    return true;
}

// Puts each staged entry of the journal that is still in the staging folder
// in place; what stands at its name (an earlier staging of root's; either
// form of the archive counts for both) goes into the set-aside folder first,
// anybody else's entry aside.  Repeatable from any point: an entry that is
// no longer in the staging folder is in place.  The volume is synced at the
// end.  0, or -1 (logged).
int placeStaged(int volume, int folder, const StageJournal &j)
{
    int aside = -1;
    int rc = 0;
    for (int slot = 0; slot < SlotCount && rc == 0; ++slot) {
        const char *name = kEntries[slot].name;
        if (!isStaged(j, slot) || folder < 0 || !existsAt(folder, name)) {
            continue;
        }
        if (aside < 0 && (aside = ownFolder(volume, UPDT_STAGING_ASIDE_DIR)) < 0) {
            rc = -1;
            break;
        }
        std::vector<int> replaced = isArchiveSlot(slot) ? std::vector<int>{SlotTar, SlotTgz} : std::vector<int>{slot};
        for (int r : replaced) {
            const char *old = kEntries[r].name;
            if (!existsAt(volume, old)) {
                continue;
            }
            if (!isRootsAt(volume, old, kindOf(r))) {
                rc = moveAsideForeign(volume, old, kindOf(r)) ? 0 : -1;
            } else if (QARNCFileRemoveTreeAt(aside, old) != 0 || renameat(volume, old, aside, old) != 0) {
                QARNC_LOG(LOG_ERR, "cannot set %s aside [%m]", volumePath(old).c_str());
                rc = -1;
            }
        }
        UPDTTestPoint("commit");
        for (int round = 0; rc == 0 && round < 2; ++round) {
            if (renameat2(folder, name, volume, name, RENAME_NOREPLACE) == 0) {
                break;
            }
            if (errno != EEXIST || round > 0 || !moveAsideForeign(volume, name, kindOf(slot))) {
                QARNC_LOG(LOG_ERR, "cannot put %s in place [%m]", volumePath(name).c_str());
                rc = -1;
            }
        }
    }
    if (rc == 0 && (fsync(volume) != 0 || (aside >= 0 && fsync(aside) != 0) || syncfs(volume) != 0)) {
        QARNC_LOG(LOG_ERR, "cannot sync %s [%m]", gUpdaterSettings.volumePath);
        rc = -1;
    }
    if (aside >= 0) {
        close(aside);
    }
    return rc;
}

// Once the commit is on the disk: what it replaced, the staging folder and
// the sources of the copies go (a source only while it is the entry that
// was copied).
void cleanUpCommit(int volume, const StageJournal &j)
{
    int aside = QARNCFileOpenRootsAt(volume, UPDT_STAGING_ASIDE_DIR, S_IFDIR);
    if (aside >= 0 && !removeFolder(volume, UPDT_STAGING_ASIDE_DIR, aside)) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", volumePath(UPDT_STAGING_ASIDE_DIR).c_str());
    }
    if (aside >= 0) {
        close(aside);
    }
    int folder = QARNCFileOpenRootsAt(volume, UPDT_STAGING_DIR, S_IFDIR);
    if (folder >= 0 && !removeFolder(volume, UPDT_STAGING_DIR, folder)) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", volumePath(UPDT_STAGING_DIR).c_str());
    }
    if (folder >= 0) {
        close(folder);
    }
    for (const Move &m : j.moves) {
        struct stat st;
        std::string dir, base;
        // A copy that did not make it into the staging leaves its source.
        if (!m.copied || !isStaged(j, m.slot) || !splitPath(m.origin, dir, base)) {
            continue;
        }
        int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0) {
            QARNC_LOG(LOG_ERR, "remove %s fail [%m]", m.origin.c_str());
            continue;
        }
        // Only the entry that was copied goes, never one that a later patch
        // put at its name; it is renamed away first, then removed.
        const std::string done = committedName(base);
        if (fstatat(d, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m.dev && st.st_ino == m.ino &&
            changeTime(st) == m.changed && renameat(d, base.c_str(), d, done.c_str()) != 0) {
            QARNC_LOG(LOG_ERR, "remove %s fail [%m]", m.origin.c_str());
        }
        if (QARNCFileRemoveTreeAt(d, done.c_str()) != 0) {
            QARNC_LOG(LOG_ERR, "remove %s fail [%m]", m.origin.c_str());
        }
        if (d >= 0) {
            (void)fsync(d);   // the removal of a replaced source: nothing depends on it reaching the disk
            close(d);
        }
    }
    (void)fsync(volume);   // what went is gone whether or not this reaches the disk
}

// Fails the open staging: undone, and closed.
int failStaging()
{
    Staging &st = gStaging;
    if (!st.open) {
        return 0;
    }
    if (earlierStagingThere(st.volume) && volumeIsFull(st.volume)) {
        QARNC_LOG(LOG_ERR, "%s has no room for the new staging beside the earlier one: the earlier staging is put"
                  " back", gUpdaterSettings.volumePath);
    }
    bool undone = undoStaging(st.volume, st.backup, st.folder, st.journal);
    closeFds(st);
    gUndoLeftEntries = gUndoLeftEntries || !undone;
    return undone ? 0 : -1;
}

}  // namespace

int UPDTRemoveStagedFiles()
{
    return failStaging() == 0 && !gUndoLeftEntries ? 0 : -1;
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
    const std::string archive = updatePath(kArchive);
    // The archive to stage: decompressed or moved from the update directory,
    // the one a committed run of this patch staged, or none.
    enum class Source { None, Decompress, Move, Earlier } source;
    int present = UPDTIsRegularPatchFile(archive.c_str());
    char line[512];
    if (present < 0) {
        QARNC_LOG(LOG_ERR, "%s is not a regular file", archive.c_str());
        return -1;
    } else if (present == 1) {
        source = shouldDecompress(*patch, decompress) ? Source::Decompress : Source::Move;
    } else if (oneChecksumLine(updatePath(kPatchChecksum), kArchive, line, sizeof(line))) {
        source = Source::Earlier;   // the patch was built with its archive: an earlier run took it
    } else {
        QARNC_LOG(LOG_ERR, "the patch carries no %s: no system archive is staged", kArchive);
        source = Source::None;
    }
    if (!openStaging()) {
        return -1;
    }
    int rc = 0;
    const char *staged = nullptr;
    if (source == Source::Decompress) {
        staged = UPDT_STAGED_TAR;
        rc = decompressArchive(*patch, archive);
    } else if (source == Source::Move) {
        QARNC_LOG(LOG_ERR, "Move hda1.tgz to %s", UPDT_STAGED_TGZ);
        staged = UPDT_STAGED_TGZ;
        if (takeFromUpdateDir(SlotTgz) != 1) {
            QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", moveLine(archive, volumePath(staged)).c_str());
            rc = -1;
        }
    } else if (source == Source::Earlier) {
        staged = UPDT_STAGED_TGZ;
        rc = takeEarlierArchive();
    }
    if (rc == 0 && staged != nullptr) {
        rc = writeChecksumLine(staged);
    }
    // The last boundary of the run: once the packages move, it completes.
    if (rc == 0 && UPDTStopNoticed()) {
        rc = -1;
    }
    if (rc != 0) {
        failStaging();
        return -1;
    }
    UPDTProgressSet('C', 70);
    moveOtherArchives();
    // Staged below the volume's path on another filesystem (the volume was
    // unmounted meanwhile), the update would be gone at the next boot.
    if (UPDTVolumeCheck() != 0 || !markStaged()) {
        failStaging();
        return -1;
    }
    return 0;
}

int UPDTStageSasTool()
{
    const std::string source = updatePath(UPDT_SAS_TOOL);
    const std::string target = volumePath(UPDT_SAS_TOOL);
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
        return 0;
    }
    // The patch keeps its own: the tool is copied, never moved.
    if (!openStaging() || !S_ISDIR(st.st_mode) ||
        copyTree(AT_FDCWD, source.c_str(), gStaging.folder, UPDT_SAS_TOOL) != 0 || UPDTVolumeCheck() != 0 ||
        !markStaged()) {
        QARNC_LOG(LOG_ERR, "/bin/cp -rf %s %s fail.", source.c_str(), target.c_str());
        failStaging();
        return -1;
    }
    return 0;
}

int UPDTStagingCommit()
{
    Staging &st = gStaging;
    if (!st.open) {
        return 0;
    }
    if (!journalState(StageState::Committing)) {
        failStaging();   // the journal still says "staged": undone as a failed staging
        return -1;
    }
    UPDTTestPoint("journal-committing");
    // From here on the staging goes forward only: a failure leaves the
    // journal, by which the next run finishes it.
    int rc = placeStaged(st.volume, st.folder, st.journal);
    if (rc == 0) {
        UPDTTestPoint("committed");
        cleanUpCommit(st.volume, st.journal);
    }
    closeFds(st);
    return rc == 0 ? 0 : -2;
}

int UPDTDeadRunRecover()
{
    int volume = UPDTVolumeDir();
    if (volume < 0) {
        return 0;   // no volume, no backup folder: the run fails on its own
    }
    int backup = QARNCFileOpenRootsAt(volume, UPDT_BOOT_BACKUP_DIR, S_IFDIR);
    if (backup < 0) {
        return 0;   // none, or another user's entry that no run ever uses
    }
    StageJournal j;
    bool haveJournal = readStageJournal(backup, j);
    int folder = haveJournal ? QARNCFileOpenRootsAt(volume, UPDT_STAGING_DIR, S_IFDIR) : -1;
    const std::string backupPath = volumePath(UPDT_BOOT_BACKUP_DIR);
    int result = 0;
    if (haveJournal && j.state == StageState::Committing) {
        QARNC_LOG(LOG_ERR, "%s/%s: an update died in its commit: the commit is finished", backupPath.c_str(),
                  UPDT_STAGING_JOURNAL);
        if (placeStaged(volume, folder, j) != 0) {
            result = -2;
        } else {
            cleanUpCommit(volume, j);
        }
    } else {
        if (VELMBootBackupFinished() != 0) {
            if (VELMBootPartitionLock() != 0) {
                QARNC_LOG(LOG_ERR, "fail to unlock boot partition");
                UPDTStaleMountReport(VELM_BOOT_MOUNT_POINT);
                result = -1;
            } else {
                result = VELMBootRepairFromBackup() < 0 ? -1 : 0;
                if (VELMBootPartitionUnlock() != 0) {
                    QARNC_LOG(LOG_ERR, "fail to lock boot partition");
                }
            }
        }
        if (result == 0 && haveJournal) {
            QARNC_LOG(LOG_ERR, "%s/%s: an update died before its commit: its staging is undone", backupPath.c_str(),
                      UPDT_STAGING_JOURNAL);
            result = undoStaging(volume, backup, folder, j) ? 0 : -2;
        }
    }
    if (folder >= 0) {
        close(folder);
    }
    close(backup);
    if (result == 0 && VELMBootBackupRemove() != 0) {
        QARNC_LOG(LOG_ERR, "fail to remove %s", backupPath.c_str());
    }
    return result;
}
