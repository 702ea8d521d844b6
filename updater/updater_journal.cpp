// The run's records: the backup's marker and the staging's journal in the
// backup folder, and the record of the run in progress on the root
// filesystem.  Each is written whole through the core's replacing writer
// and read back only as root's own whole file.
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "updater_folder.h"
#include "updater_journal.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_identity.h"
#include "updt_stage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

const StagedEntry kStagedEntries[SlotCount] = {
    {UPDT_STAGED_TAR, nullptr, false},
    {UPDT_STAGED_TGZ, "hda1.tgz", false},
    {UPDT_STAGED_CHECKSUM, nullptr, false},
    {"VelmUpgradePackages", "packages", true},
    {"VelmUpgradeIndexdb.txz", "indexdb.txz", false},
    {"VelmUpgradeVelmhdpackImg.txz", "velmhdpack_img.txz", false},
    {UPDT_SAS_TOOL, UPDT_SAS_TOOL, true},
};

int UPDTSlotNamed(const std::string &name)
{
    for (int slot = 0; slot < SlotCount; ++slot) {
        if (name == kStagedEntries[slot].name) {
            return slot;
        }
    }
    return -1;
}

std::string UPDTChangeTime(const struct stat &st)
{
    char text[48];
    snprintf(text, sizeof(text), "%lld.%09ld", static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return text;
}

int RunningBuild::get()
{
    if (!build_) {
        SystemInfo sys;
        int code = 0;
        build_ = UPDTGetSystemInfo("/", &sys, &code) == 0 ? sys.buildnumber : 0;
    }
    return *build_;
}

const StagedMark *StageJournal::stagedMark(int slot) const
{
    for (const StagedMark &m : staged) {
        if (m.slot == slot) {
            return &m;
        }
    }
    return nullptr;
}

namespace {

constexpr const char *kStateWords[] = {"", "open", "staged", "committing", "committed"};
constexpr int kStateCount = sizeof(kStateWords) / sizeof(kStateWords[0]);
// A few lines of names and paths, or ten names and a number: anything much
// longer is no record of ours.
constexpr size_t kJournalMax = 65536;
constexpr size_t kMarkerMax = 4096;
constexpr size_t kRecordMax = 4096;

bool parseNumber(const std::string &word, unsigned long long &value)
{
    if (word.empty() || word.size() > 20 || word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    value = strtoull(word.c_str(), nullptr, 10);
    return errno == 0;
}

// The lines of a whole text (one that ends in a newline), or false.
bool wholeLines(const std::string &text, std::vector<std::string> &lines)
{
    lines.clear();
    if (text.empty() || text.back() != '\n') {
        return false;
    }
    for (size_t i = 0; i < text.size();) {
        size_t e = text.find('\n', i);
        lines.push_back(text.substr(i, e - i));
        i = e + 1;
    }
    return true;
}

// The next blank-separated word of line from pos (pos moves past it).
bool nextWord(const std::string &line, size_t &pos, std::string &word)
{
    if (pos >= line.size()) {
        return false;
    }
    size_t end = line.find(' ', pos);
    word = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end + 1;
    return !word.empty();
}

bool nextIdentity(const std::string &line, size_t &pos, FileIdentity &id)
{
    std::string dev, ino;
    return nextWord(line, pos, dev) && nextWord(line, pos, ino) && parseNumber(dev, id.dev) &&
           parseNumber(ino, id.ino);
}

bool changeTimeWord(const std::string &word)
{
    size_t dot = word.find('.');
    unsigned long long n;
    return dot != std::string::npos && parseNumber(word.substr(0, dot), n) && word.size() - dot - 1 == 9 &&
           parseNumber(word.substr(dot + 1), n);
}

// What stands at a record's name, as its reader found it.
enum class Found {
    Absent,     // nothing (ENOENT)
    NotRoots,   // not root's own entry of the kind, or not a whole record of ours
    Opened,     // root's own, opened (and, for a file, read whole)
    Failed,     // the filesystem failed a look at it (errno)
};

// Root's own entry of the kind (S_IFREG, S_IFDIR), closed to others, as the
// core's root-only open judges it.
bool looksRootsOwn(const struct stat &st, mode_t kind)
{
    return (st.st_mode & S_IFMT) == kind && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           (kind != S_IFREG || st.st_nlink == 1);
}

// Opens root's own entry of the kind at name in dir into fd.  What stands
// there decides NotRoots; an error of the filesystem on the way (a look at
// the entry, its open, a look at what was opened) is Failed, never taken
// for what the entry holds.
Found openRoots(int dir, const char *name, mode_t kind, QARNCFd &fd)
{
    fd.reset(QARNCFileOpenRootsAt(dir, name, kind));
    if (fd) {
        return Found::Opened;
    }
    int e = errno;
    if (e == ENOENT) {
        return Found::Absent;
    }
    if (e == ELOOP || e == ENOTDIR || e == EINVAL) {
        return Found::NotRoots;   // a link, or another kind
    }
    if (e == EPERM) {
        // Not root's own, or a look at the opened entry that failed: the
        // entry itself tells which.
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? Found::Absent : Found::Failed;
        }
        if (!looksRootsOwn(st, kind)) {
            return Found::NotRoots;
        }
    }
    errno = e;
    return Found::Failed;
}

RecordRead recordRead(Found f)
{
    return f == Found::Opened ? RecordRead::Read : f == Found::Failed ? RecordRead::Failed : RecordRead::None;
}

// Root's own regular file at name in dir, read whole (at most max bytes).
Found readRootsFile(int dir, const char *name, size_t max, std::string &text)
{
    text.clear();
    QARNCFd fd;
    Found found = openRoots(dir, name, S_IFREG, fd);
    if (found != Found::Opened) {
        return found;
    }
    char buf[4096];
    ssize_t n = 0;
    // read's own errno is the failure's (the core's reader keeps the caller's).
    while (text.size() <= max) {
        n = read(fd.get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    // A read error is not the end of the file.
    if (n < 0) {
        return Found::Failed;
    }
    return text.size() <= max ? Found::Opened : Found::NotRoots;
}

// Removes a record file of root's at name in dir so that a power cut leaves
// at most what a preen clears: emptied and synced first (its blocks are
// free on the disk before its name goes), then the name removed and dir
// synced.  0 (also when absent), or -1 with errno (the file stays).
int emptyThenRemove(int dir, const char *name)
{
    QARNCFd fd(openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
        return 0;
    }
    struct stat st;
    if (fd && fstat(fd.get(), &st) != 0) {
        return -1;
    }
    // A link, a folder or a file of more names holds no blocks of a record.
    if (fd && S_ISREG(st.st_mode) && st.st_nlink == 1 && (ftruncate(fd.get(), 0) != 0 || fsync(fd.get()) != 0)) {
        return -1;
    }
    fd.reset();
    if (unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
        return -1;
    }
    return fsync(dir);
}

bool isTableName(const std::string &name)
{
    for (const BootFileRecord &r : BootFileTable) {
        if (name == r.name) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string UPDTJournalText(const StageJournal &j)
{
    std::string text = std::to_string(j.build) + "\n";
    text += std::string("state ") + kStateWords[static_cast<int>(j.state)] + "\n";
    for (const StagedMove &m : j.moves) {
        text += std::string(m.copied ? "copied " : "moved ") + kStagedEntries[m.slot].name + " " +
                std::to_string(m.entry.dev) + " " + std::to_string(m.entry.ino) + " " + m.changed + " " +
                std::to_string(m.dir.dev) + " " + std::to_string(m.dir.ino) + " " + m.origin + "\n";
    }
    for (const StagedMark &s : j.staged) {
        text += std::string("staged ") + kStagedEntries[s.slot].name + " " + std::to_string(s.id.dev) + " " +
                std::to_string(s.id.ino) + "\n";
    }
    if (j.whole) {
        text += "whole\n";
    }
    return text;
}

bool UPDTJournalParse(const std::string &text, StageJournal &j)
{
    j = StageJournal{};
    std::vector<std::string> lines;
    unsigned long long build = 0;
    if (!wholeLines(text, lines) || lines.size() < 2 || !parseNumber(lines[0], build) || build > 0x7fffffff) {
        return false;
    }
    j.build = static_cast<int>(build);
    for (int s = 1; s < kStateCount && j.state == StageState::None; ++s) {
        if (lines[1] == std::string("state ") + kStateWords[s]) {
            j.state = static_cast<StageState>(s);
        }
    }
    if (j.state == StageState::None) {
        return false;
    }
    // A committed journal names the copied sources left to remove, nothing else.
    const bool committed = j.state == StageState::Committed;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l == "whole" && !j.whole && !committed) {
            j.whole = true;
            continue;
        }
        size_t pos = 0;
        std::string word, name;
        if (!nextWord(l, pos, word) || !nextWord(l, pos, name)) {
            return false;
        }
        int slot = UPDTSlotNamed(name);
        if (slot < 0) {
            return false;
        }
        if (committed && word != "copied") {
            return false;
        }
        if (word == "staged") {
            StagedMark s;
            s.slot = slot;
            if (!nextIdentity(l, pos, s.id) || pos < l.size() || j.stagedMark(slot) != nullptr) {
                return false;
            }
            j.staged.push_back(s);
            continue;
        }
        StagedMove m;
        m.slot = slot;
        m.copied = word == "copied";
        if ((word != "moved" && word != "copied") || !nextIdentity(l, pos, m.entry) ||
            !nextWord(l, pos, m.changed) || !changeTimeWord(m.changed) || !nextIdentity(l, pos, m.dir)) {
            return false;
        }
        // The origin is the rest of the line: a path may hold blanks.
        m.origin = pos < l.size() ? l.substr(pos) : "";
        if (m.origin.empty() || m.origin[0] != '/') {
            return false;
        }
        j.moves.push_back(m);
    }
    return true;
}

RecordRead UPDTRecordFolderOpen(int dir, const char *name, QARNCFd &fd)
{
    return recordRead(openRoots(dir, name, S_IFDIR, fd));
}

RecordRead UPDTJournalRead(int backup, StageJournal &j)
{
    j = StageJournal{};
    std::string text;
    RecordRead read = recordRead(readRootsFile(backup, UPDT_STAGING_JOURNAL, kJournalMax, text));
    if (read == RecordRead::Read && !UPDTJournalParse(text, j)) {
        j = StageJournal{};
        return RecordRead::None;
    }
    return read;
}

bool UPDTJournalWrite(const VolumeStaging &s)
{
    StageJournal &j = s.journal;
    j.build = s.build.get();
    const std::string text = UPDTJournalText(j);
    if (QARNCFileWriteReplacingAt(s.backup, UPDT_STAGING_JOURNAL, text.data(), text.size(), 0600) != 0 ||
        fsync(s.volume) != 0) {
        QARNC_LOG(LOG_ERR, "cannot write %s/%s/%s [%m]", s.volumePath.c_str(), UPDT_BOOT_BACKUP_DIR,
                  UPDT_STAGING_JOURNAL);
        return false;
    }
    return true;
}

bool UPDTJournalState(const VolumeStaging &s, StageState state)
{
    s.journal.state = state;
    return UPDTJournalWrite(s);
}

std::string UPDTMoveBase(const StagedMove &m)
{
    size_t slash = m.origin.rfind('/');
    return slash == std::string::npos ? m.origin : m.origin.substr(slash + 1);
}

int UPDTMoveDirOpen(const VolumeStaging &s, const StagedMove &m, QARNCFd &opened)
{
    opened.reset();
    if (s.updateDir >= 0 && m.dir == s.updateDirId) {
        return s.updateDir;
    }
    size_t slash = m.origin.rfind('/');
    if (slash == std::string::npos || slash + 1 == m.origin.size()) {
        errno = EINVAL;
        return -1;
    }
    // A later run finds the directory by its path: only the journaled
    // directory itself counts, never a link or another folder put there.
    const std::string dir = slash == 0 ? "/" : m.origin.substr(0, slash);
    QARNCFd fd(QARNCFileOpenDirNoFollow(dir.c_str()));
    if (!fd) {
        if (errno != ENOENT) {
            errno = ESTALE;
        }
        return -1;
    }
    FileIdentity found;
    if (!UPDTIdentityOfFd(fd.get(), found) || found != m.dir) {
        errno = ESTALE;
        return -1;
    }
    opened = std::move(fd);
    return opened.get();
}

BackupMarker UPDTBackupMarkerRead(int backup, std::vector<std::string> &names, RunningBuild &running)
{
    names.clear();
    std::string text;
    switch (readRootsFile(backup, UPDT_BOOT_BACKUP_MARKER, kMarkerMax, text)) {
    case Found::Absent:
        return BackupMarker::None;
    case Found::NotRoots:
        return BackupMarker::Unreadable;
    case Found::Failed:
        return BackupMarker::Failed;
    case Found::Opened:
        break;
    }
    std::vector<std::string> lines;
    unsigned long long build = 0;
    if (!wholeLines(text, lines) || !parseNumber(lines[0], build)) {
        return BackupMarker::Unreadable;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!isTableName(lines[i])) {
            return BackupMarker::Unreadable;
        }
        names.push_back(lines[i]);
    }
    const int now = running.get();
    if (build == 0 || now <= 0 || build != static_cast<unsigned long long>(now)) {
        // The backup of another system (the partition was renewed since), or
        // of one whose build nobody knows.
        names.clear();
        return BackupMarker::OtherBuild;
    }
    return BackupMarker::Finished;
}

int UPDTBackupMarkerWrite(int backup, const std::vector<std::string> &names, RunningBuild &running)
{
    std::string text = std::to_string(running.get()) + "\n";
    for (const std::string &n : names) {
        text += n + "\n";
    }
    // The copies' names reach the disk before the marker that vouches for them.
    if (fsync(backup) != 0) {
        return -1;
    }
    return QARNCFileWriteReplacingAt(backup, UPDT_BOOT_BACKUP_MARKER, text.data(), text.size(), 0644);
}

bool UPDTRunRecordOf(int volume, const char *path, RunRecord &r)
{
    if (path == nullptr || path[0] != '/' || strchr(path, '\n') != nullptr ||
        !UPDTRecordedIdentityOf(volume, r.root)) {
        return false;
    }
    r.path = path;
    return true;
}

bool UPDTRunRecordNames(const RunRecord &r, int volume)
{
    RunRecord now;
    return UPDTRunRecordOf(volume, r.path.c_str(), now) && UPDTIsRecorded(now.root, r.root);
}

namespace {

constexpr char kRecordPath[] = UPDT_RUN_RECORD_DIR "/" UPDT_RUN_RECORD_FILE;

// The record's folder, root's own and closed to others, opened into fd; with
// make, made (with the folder above it) when absent and synced into its
// parent.
Found recordFolder(bool make, QARNCFd &fd)
{
    Found found = openRoots(AT_FDCWD, UPDT_RUN_RECORD_DIR, S_IFDIR, fd);
    if (found != Found::Absent || !make) {
        return found;
    }
    std::string parent = UPDT_RUN_RECORD_DIR;
    parent.resize(parent.rfind('/'));
    if ((mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) ||
        (mkdir(UPDT_RUN_RECORD_DIR, 0700) != 0 && errno != EEXIST)) {
        return Found::Failed;
    }
    if (QARNCFd up(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); !up || fsync(up.get()) != 0) {
        return Found::Failed;
    }
    return openRoots(AT_FDCWD, UPDT_RUN_RECORD_DIR, S_IFDIR, fd);
}

void logNotRead(const char *path)
{
    QARNC_LOG(LOG_ERR, "%s cannot be read [%m]: it is not taken for no record, and stays as it is for a later run",
              path);
}

// What the look at the record, or at its folder, at path found, as the
// record's reading counts it; logged where it counts for none but was there
// (notRoots says what it is not) or could not be read.
RecordRead recordAsFound(Found found, const char *path, const char *notRoots)
{
    switch (found) {
    case Found::Absent:
        return RecordRead::None;
    case Found::NotRoots:
        QARNC_LOG(LOG_ERR, "%s is not root's own %s", path, notRoots);
        return RecordRead::None;
    case Found::Failed:
        logNotRead(path);
        return RecordRead::Failed;
    case Found::Opened:
        break;
    }
    return RecordRead::Read;
}

// A temporary of the record's writer: "." NAME "." and 16 hex digits.
bool isRecordTemporary(const char *name)
{
    const std::string prefix = std::string(".") + UPDT_RUN_RECORD_FILE + ".";
    const size_t len = strlen(name);
    return len == prefix.size() + 16 && strncmp(name, prefix.c_str(), prefix.size()) == 0 &&
           strspn(name + prefix.size(), "0123456789abcdef") == 16;
}

}  // namespace

int UPDTRunRecordWrite(const RunRecord &r)
{
    QARNCFd dir;
    const std::string text = "volume " + std::to_string(r.root.dev) + " " + std::to_string(r.root.ino) + " " +
                             std::to_string(r.root.fsid) + " " + r.path + "\n";
    // The root filesystem may have no journal: the temporary's name is on the
    // disk before anything is written into it.
    if (recordFolder(true, dir) != Found::Opened ||
        QARNCFileWriteReplacingNamedFirstAt(dir.get(), UPDT_RUN_RECORD_FILE, text.data(), text.size(), 0600) != 0) {
        QARNC_LOG(LOG_ERR, "cannot write %s [%m]", kRecordPath);
        return -1;
    }
    return 0;
}

RecordRead UPDTRunRecordRead(RunRecord &r)
{
    r = RunRecord{};
    QARNCFd dir;
    RecordRead read = recordAsFound(recordFolder(false, dir), UPDT_RUN_RECORD_DIR,
                                    "folder closed to others: no record of an update in progress is read from it");
    if (read != RecordRead::Read) {
        return read;
    }
    std::string text;
    read = recordAsFound(readRootsFile(dir.get(), UPDT_RUN_RECORD_FILE, kRecordMax, text), kRecordPath,
                         "whole record: it counts for none");
    if (read != RecordRead::Read) {
        return read;
    }
    std::vector<std::string> lines;
    size_t pos = 0;
    std::string word, fsid;
    if (!wholeLines(text, lines) || lines.size() != 1 || !nextWord(lines[0], pos, word) || word != "volume" ||
        !nextIdentity(lines[0], pos, r.root) || !nextWord(lines[0], pos, fsid) || !parseNumber(fsid, r.root.fsid) ||
        pos >= lines[0].size() || lines[0][pos] != '/') {
        QARNC_LOG(LOG_ERR, "%s is not root's own whole record: it counts for none", kRecordPath);
        r = RunRecord{};
        return RecordRead::None;
    }
    r.path = lines[0].substr(pos);
    return RecordRead::Read;
}

int UPDTRunRecordRemove()
{
    QARNCFd dir;
    Found found = recordFolder(false, dir);
    if (found != Found::Opened) {
        return found == Found::Absent ? 0 : -1;
    }
    if (emptyThenRemove(dir.get(), UPDT_RUN_RECORD_FILE) != 0) {
        QARNC_LOG(LOG_ERR, "cannot remove %s [%m]", kRecordPath);
        return -1;
    }
    return 0;
}

void UPDTRunRecordTemporariesRemove()
{
    QARNCFd dir;
    if (recordFolder(false, dir) != Found::Opened) {
        return;
    }
    // The names first, then the removals: the listing sees the folder as it was.
    std::vector<std::string> names;
    if (!UPDTNamesAt(dir.get(), isRecordTemporary, names)) {
        return;
    }
    for (const std::string &name : names) {
        if (!UPDTIsRootsAt(dir.get(), name.c_str(), S_IFREG)) {
            continue;   // only root's own file is the writer's
        }
        if (emptyThenRemove(dir.get(), name.c_str()) != 0) {
            QARNC_LOG(LOG_ERR, "cannot remove %s/%s [%m]", UPDT_RUN_RECORD_DIR, name.c_str());
        } else {
            QARNC_LOG(LOG_ERR, "%s/%s is what a run that was stopped while it wrote %s left: removed",
                      UPDT_RUN_RECORD_DIR, name.c_str(), UPDT_RUN_RECORD_FILE);
        }
    }
}

int UPDTBackupFolderRemove(int volume, int backup)
{
    // The marker goes first and is gone on the disk before the staging's
    // journal beside it: a journal without its marker never restores boot
    // partition 2.  The journal goes before the rest: a folder whose journal
    // is gone names no staging.
    for (const char *record : {UPDT_BOOT_BACKUP_MARKER, UPDT_STAGING_JOURNAL}) {
        if ((unlinkat(backup, record, 0) != 0 && errno != ENOENT) || fsync(backup) != 0) {
            return -1;
        }
    }
    if (volume < 0) {
        return QARNCFileEmptyDir(backup);
    }
    return UPDTOwnFolderRemove(volume, UPDT_BOOT_BACKUP_DIR, backup) == 0 ? fsync(volume) : -1;
}

int UPDTBackupFolderKeepSources(int volume, const std::string &volumePath, int backup, RunningBuild &running,
                                const std::vector<StagedMove> &left)
{
    const std::string folder = volumePath + "/" + UPDT_BOOT_BACKUP_DIR;
    // Gone on the disk first: a journal at "committed" beside its run's
    // marker would say that boot partition 2 is final while the marker says
    // that it may be restored.  Until the journal is rewritten it says
    // "committing", from which the next run finishes the commit.
    if ((unlinkat(backup, UPDT_BOOT_BACKUP_MARKER, 0) != 0 && errno != ENOENT) || fsync(backup) != 0) {
        QARNC_LOG(LOG_ERR, "cannot remove %s/%s [%m]", folder.c_str(), UPDT_BOOT_BACKUP_MARKER);
        return -1;
    }
    StageJournal j;
    j.state = StageState::Committed;
    j.moves = left;
    if (!UPDTJournalWrite(VolumeStaging{volume, volumePath, backup, -1, j, running})) {
        return -1;
    }
    // Nothing is ever restored from the folder now: its copies go.
    for (const BootFileRecord &r : BootFileTable) {
        for (const char *name : {r.name, r.patchFile}) {
            if (unlinkat(backup, name, 0) != 0 && errno != ENOENT) {
                QARNC_LOG(LOG_ERR, "cannot remove %s/%s [%m]", folder.c_str(), name);
            }
        }
    }
    (void)fsync(backup);   // copies that no marker vouches for are no backup, whether or not this reaches the disk
    return 0;
}
