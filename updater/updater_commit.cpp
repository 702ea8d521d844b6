// The commit of a staging: the new entries put at their names in the
// volume's root, what they replace moved into the set-aside folder, the
// volume synced, and only then the set-aside folder, the staging folder and
// the sources of the copies removed; and the commit's undo.
//
// Every step can be repeated from any point with the same result, by the
// journal alone: a staged entry is known by its identity in the staging
// folder, so one that is no longer there is in place.  An entry goes in
// place by an exchange with whatever stands at its name, or by a rename that
// replaces nothing where nothing does: another user who keeps putting a link
// at a staged name never holds the name when the new entry arrives, and what
// the exchange displaced lands in the root-only staging folder, from which
// it is set aside (root's earlier staging) or moved aside (anybody else's).
//
// The staged update is one patch's: a staging that brings another system
// archive than the one staged before replaces every staged name that holds
// root's earlier staging, whether or not it has an entry of that name.
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "updater_commit_internal.h"
#include "updater_folder.h"
#include "updater_journal.h"
#include "updater_stage_internal.h"
#include "updater_update_run.h"
#include "updt_identity.h"
#include "updt_stage.h"
#include "updt_wait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// How a commit treats a staged name.
enum class Replace {
    Keep,             // not this run's: left as it is
    Staged,           // this run's entry goes there
    WithForeign,      // the other form of the staged archive: whatever stands there goes
    RootsOnly,        // an entry this run did not stage: root's earlier staging there goes
};

Replace replaceOf(const StageJournal &j, int slot)
{
    if (j.stagedMark(slot) != nullptr) {
        return Replace::Staged;
    }
    if (UPDTIsArchiveSlot(slot) && j.stagedMark(slot == SlotTar ? SlotTgz : SlotTar) != nullptr) {
        return Replace::WithForeign;
    }
    return j.whole ? Replace::RootsOnly : Replace::Keep;
}

struct Commit {
    int volume;
    const std::string &volumePath;
    int folder;
    const StageJournal &j;
    QARNCFd aside{};   // the set-aside folder, once opened

    std::string rootPath(const char *name) const { return volumePath + "/" + name; }
    std::string asidePath(const char *name) const
    {
        return volumePath + "/" + UPDT_STAGING_ASIDE_DIR + "/" + name;
    }

    bool openAside()
    {
        if (!aside) {
            aside = UPDTOwnFolderLogged(QARNC_HERE, volume, volumePath, UPDT_STAGING_ASIDE_DIR);
        }
        return aside.valid();
    }

    // Frees name in the set-aside folder: what an earlier step left there is
    // removed, or renamed to a name of its own when it cannot be.
    bool freeAside(const char *name)
    {
        const int dir = aside.get();
        char left[256];
        int e = 0;
        int rc = UPDTRemoveElseSetAside(dir, name, "leftover", left, sizeof(left), e, [&] {
            return !UPDTExistsAt(dir, name) || QARNCFileRemoveTreeAt(dir, name) == 0;
        });
        if (rc < 0) {
            errno = e;
            return false;
        }
        if (rc == 1) {
            QARNC_LOG(LOG_ERR, "%s could not be removed [%s]: set aside as %s", asidePath(name).c_str(), strerror(e),
                      asidePath(left).c_str());
        }
        return true;
    }

    // The entry at name in dir (the volume's root, or the staging folder
    // that holds what an exchange displaced) leaves the name: root's own
    // earlier staging into the set-aside folder; anybody else's, where
    // foreign entries go, moved aside in the volume's root and never used.
    bool setAside(int dir, int slot, bool foreignToo)
    {
        const char *name = kStagedEntries[slot].name;
        if (!UPDTExistsAt(dir, name)) {
            return true;
        }
        if (!UPDTIsRootsAt(dir, name, UPDTSlotKind(slot))) {
            if (errno == ENOENT || (!foreignToo && dir == volume)) {
                return true;   // gone meanwhile, or not an earlier staging of root's: nobody uses it
            }
            char moved[256];
            if (UPDTSetAside(dir, name, volume, "foreign", moved, sizeof(moved)) != 0) {
                if (errno == ENOENT) {
                    return true;   // its owner took it away meanwhile: the name is free
                }
                QARNC_LOG(LOG_ERR, "cannot move %s aside [%m]", rootPath(name).c_str());
                return false;
            }
            UPDTMovedAsideLog(QARNC_HERE, volumePath, name, moved);
            return true;
        }
        if (!openAside() || !freeAside(name) || renameat(dir, name, aside.get(), name) != 0) {
            QARNC_LOG(LOG_ERR, "cannot set %s aside [%m]", rootPath(name).c_str());
            return false;
        }
        return true;
    }

    // Puts the staged entry of slot at its name, repeating while the name
    // changes under it; what stood there is displaced into the staging
    // folder, and set aside from there.
    bool place(int slot)
    {
        const char *name = kStagedEntries[slot].name;
        const FileIdentity &id = j.stagedMark(slot)->id;
        // Either form of the archive counts for both: the other goes first.
        if (UPDTIsArchiveSlot(slot) && !setAside(volume, slot == SlotTar ? SlotTgz : SlotTar, true)) {
            return false;
        }
        UPDTTestPoint("commit");
        int round = 0;
        for (; round < 16 && UPDTIsEntryAt(folder, name, id); ++round) {
            bool standing = UPDTExistsAt(volume, name);
            if (renameat2(folder, name, volume, name, standing ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
                break;
            }
            if (!(standing && errno == ENOENT) && !(!standing && errno == EEXIST)) {
                QARNC_LOG(LOG_ERR, "cannot put %s in place [%m]", rootPath(name).c_str());
                return false;
            }
        }
        if (round == 16) {
            errno = EAGAIN;
            QARNC_LOG(LOG_ERR, "cannot put %s in place [%m]", rootPath(name).c_str());
            return false;
        }
        // An entry no longer in the staging folder is in place; what is left
        // at its name there is what the exchange displaced.
        return UPDTIsEntryAt(folder, name, id) || setAside(folder, slot, true);
    }

    int run()
    {
        for (int slot = 0; slot < SlotCount; ++slot) {
            bool ok = true;
            switch (replaceOf(j, slot)) {
            case Replace::Keep:
                break;
            case Replace::Staged:
                ok = place(slot);
                break;
            case Replace::WithForeign:
                ok = setAside(volume, slot, true);
                break;
            case Replace::RootsOnly:
                ok = setAside(volume, slot, false);
                break;
            }
            if (!ok) {
                return -1;
            }
        }
        if (fsync(volume) != 0 || (aside && fsync(aside.get()) != 0) || fsync(folder) != 0 || syncfs(volume) != 0) {
            QARNC_LOG(LOG_ERR, "cannot sync %s [%m]", volumePath.c_str());
            return -1;
        }
        return 0;
    }

    // Takes back what the commit set aside at name: root's earlier entry
    // returns from the set-aside folder while nothing stands at its name.
    bool takeBack(const char *name)
    {
        if (!aside || !UPDTExistsAt(aside.get(), name) || UPDTExistsAt(volume, name)) {
            return true;
        }
        if (renameat2(aside.get(), name, volume, name, RENAME_NOREPLACE) != 0) {
            QARNC_LOG(LOG_ERR, "cannot put %s back [%m]", rootPath(name).c_str());
            return false;
        }
        return true;
    }

    bool undo()
    {
        aside.reset(QARNCFileOpenRootsAt(volume, UPDT_STAGING_ASIDE_DIR, S_IFDIR));
        bool ok = true;
        for (int slot = SlotCount; ok && slot-- > 0;) {
            const char *name = kStagedEntries[slot].name;
            Replace how = replaceOf(j, slot);
            if (how == Replace::Keep) {
                continue;
            }
            UPDTTestPoint("uncommit");
            if (how == Replace::Staged && UPDTIsEntryAt(volume, name, j.stagedMark(slot)->id)) {
                // Back into the staging folder; what it displaced there, if
                // still there, back at its name in the same step.
                bool displaced = UPDTExistsAt(folder, name);
                if (renameat2(volume, name, folder, name, displaced ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
                    QARNC_LOG(LOG_ERR, "cannot take %s back [%m]", rootPath(name).c_str());
                    ok = false;
                    break;
                }
                if (displaced) {
                    continue;
                }
            }
            ok = takeBack(name);
        }
        if (ok && (fsync(volume) != 0 || fsync(folder) != 0 || (aside && fsync(aside.get()) != 0) ||
                   syncfs(volume) != 0)) {
            QARNC_LOG(LOG_ERR, "cannot sync %s [%m]", volumePath.c_str());
            ok = false;
        }
        return ok;
    }
};

// Removes a root-only folder of the run in the volume's root; false (logged)
// when it stays.
bool removeOwnFolder(int volume, const std::string &volumePath, const char *name)
{
    QARNCFd fd(QARNCFileOpenRootsAt(volume, name, S_IFDIR));
    if (!fd) {
        return errno == ENOENT;
    }
    int rc = UPDTRemoveRetried([&] { return UPDTOwnFolderRemove(volume, name, fd.get()); });
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "remove %s/%s fail [%m]", volumePath.c_str(), name);
    }
    return rc == 0;
}

// The name beside a copied source under which it is removed once the commit
// is on the disk: a removal cut short leaves a part of it only there, never
// at its name, where a later run would take the part for the patch's.
std::string committedName(const std::string &base)
{
    return "." + base + ".committed";
}

// The passes of a source's removal: whoever keeps making entries in it
// never holds the run (a pass takes what each folder held when it listed
// it; a further pass only what a listing could not hold).
constexpr int kSourceRemovalPasses = 3;

enum class SourceRemoval {
    Done,     // gone, or no longer the entry that was copied
    Left,     // left to others: somebody keeps filling it, another user's entry holds its new name, or it
              // left its directory
    Failed,   // an error: the journal keeps its line until a later run removes it
};

// A copied source goes: renamed away first (never onto an entry that stands
// there, a user's own among them), and only the entry renamed (by its
// identity) is then removed, in a fixed number of passes.
SourceRemoval removeCopiedSource(const VolumeStaging &s, const StagedMove &m)
{
    QARNCFd opened;
    const int dir = UPDTMoveDirOpen(s, m, opened);
    if (dir < 0) {
        if (errno != ENOENT && errno != ESTALE) {
            QARNC_LOG(LOG_ERR, "remove %s fail [%m]", m.origin.c_str());
            return SourceRemoval::Failed;
        }
        QARNC_LOG(LOG_ERR, "remove %s fail: it is no longer in the directory it was copied from [%m]",
                  m.origin.c_str());
        return SourceRemoval::Left;
    }
    const std::string base = UPDTMoveBase(m);
    const std::string done = committedName(base);
    const std::string donePath = m.origin.substr(0, m.origin.size() - base.size()) + done;
    struct stat st;
    if (fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (UPDTIdentityOf(dir, st) == m.entry && UPDTChangeTime(st) == m.changed &&
            renameat2(dir, base.c_str(), dir, done.c_str(), RENAME_NOREPLACE) != 0) {
            int e = errno;
            QARNC_LOG(LOG_ERR, "remove %s fail [%m]", m.origin.c_str());
            // Another user's entry at the name beside it stays his, and the
            // source where it is; root's own there is what an earlier
            // removal left, which its own line clears.
            struct stat at;
            if (e == EEXIST && fstatat(dir, done.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_uid != 0) {
                return SourceRemoval::Left;
            }
            return SourceRemoval::Failed;
        }
    } else if (errno != ENOENT) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", m.origin.c_str());
        return SourceRemoval::Failed;
    }
    if (fstatat(dir, done.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return SourceRemoval::Done;
        }
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", donePath.c_str());
        return SourceRemoval::Failed;
    }
    if (!(UPDTIdentityOf(dir, st) == m.entry)) {
        return SourceRemoval::Done;   // what stands there is not the source
    }
    UPDTTestPoint("remove-source");
    int rc = QARNCFileRemoveTreeBoundedAt(dir, done.c_str(), kSourceRemovalPasses);
    int e = errno;
    (void)fsync(dir);   // the removal of a replaced source: nothing depends on it reaching the disk
    if (rc == 0) {
        return SourceRemoval::Done;
    }
    if (rc == 1) {
        QARNC_LOG(LOG_ERR, "entries keep appearing in %s: its removal stops, and what is left of it stays for its owner"
                  " (uid %u)", donePath.c_str(), static_cast<unsigned>(st.st_uid));
        return SourceRemoval::Left;
    }
    // An error is the filesystem's, whoever's the source: the next run tries
    // again, as nothing here waits for it to pass.
    errno = e;
    QARNC_LOG(LOG_ERR, "remove %s fail [%m]: the next update run removes it", donePath.c_str());
    return SourceRemoval::Failed;
}

}  // namespace

int UPDTCommitPlace(const VolumeStaging &s)
{
    if (s.folder < 0) {
        return 0;   // the staging folder goes only after the commit is on the disk: it is in place
    }
    Commit c{s.volume, s.volumePath, s.folder, s.journal};
    return c.run();
}

bool UPDTCommitUndo(const VolumeStaging &s)
{
    if (s.folder < 0) {
        return false;   // the new entries have nowhere to go back to
    }
    Commit c{s.volume, s.volumePath, s.folder, s.journal};
    return c.undo();
}

std::vector<StagedMove> UPDTCommitRemoveSources(const VolumeStaging &s, const std::vector<StagedMove> &copied)
{
    std::vector<StagedMove> failed;
    for (const StagedMove &m : copied) {
        if (m.copied && removeCopiedSource(s, m) == SourceRemoval::Failed) {
            failed.push_back(m);
        }
    }
    return failed;
}

std::vector<StagedMove> UPDTCommitCleanUp(const VolumeStaging &s)
{
    removeOwnFolder(s.volume, s.volumePath, UPDT_STAGING_ASIDE_DIR);
    removeOwnFolder(s.volume, s.volumePath, UPDT_STAGING_DIR);
    // A copy that did not make it into the staging leaves its source.
    std::vector<StagedMove> sources;
    for (const StagedMove &m : s.journal.moves) {
        if (m.copied && s.journal.stagedMark(m.slot) != nullptr) {
            sources.push_back(m);
        }
    }
    std::vector<StagedMove> failed = UPDTCommitRemoveSources(s, sources);
    (void)fsync(s.volume);   // what went is gone whether or not this reaches the disk
    return failed;
}

bool UPDTCommitClearAside(const VolumeStaging &s)
{
    const int volume = s.volume;
    const std::string &volumePath = s.volumePath;
    // Only root's own folder is the run's: anybody else's entry there is
    // moved aside, as it is, and never used.
    if (!UPDTForeignMoveAside(QARNC_HERE, volume, volumePath, UPDT_STAGING_ASIDE_DIR, S_IFDIR)) {
        return false;
    }
    // An entry of anybody else's that came since is no earlier commit's:
    // the commit makes its own folder past it.
    if (!UPDTIsRootsAt(volume, UPDT_STAGING_ASIDE_DIR, S_IFDIR) && (errno == ENOENT || UPDTIsAnybodyElses(errno))) {
        return true;
    }
    char moved[256];
    int e = 0;
    switch (UPDTRemoveElseSetAside(volume, UPDT_STAGING_ASIDE_DIR, "orphan", moved, sizeof(moved), e,
                                   [&] { return removeOwnFolder(volume, volumePath, UPDT_STAGING_ASIDE_DIR); })) {
    case 0:
        return true;
    case 1:
        QARNC_LOG(LOG_ERR, "%s/%s could not be removed: moved aside to %s/%s, never used", volumePath.c_str(),
                  UPDT_STAGING_ASIDE_DIR, volumePath.c_str(), moved);
        return true;
    default:
        QARNC_LOG(LOG_ERR, "cannot move %s/%s aside [%m]", volumePath.c_str(), UPDT_STAGING_ASIDE_DIR);
        return false;
    }
}

namespace {

// A run that staged nothing (a small update without a SAS tool, say) still
// wrote boot partition 2: before it reports success, its journal says that
// boot partition 2 is final, so that a backup folder it leaves is never
// restored from.
int journalNothingStaged(UpdateRun &run)
{
    if (!run.backup) {
        return 0;   // no backup folder: nothing could be restored
    }
    StageJournal j;
    j.state = StageState::Committing;
    return UPDTJournalWrite(VolumeStaging{run.volume.fd.get(), run.volume.path, run.backup.get(), -1, j, run.build})
               ? 0
               : -1;
}

}  // namespace

int UPDTRunCommit(UpdateRun &run)
{
    Staging &st = run.staging;
    if (!st.open) {
        return journalNothingStaged(run);
    }
    const VolumeStaging s = UPDTRunStaging(run);
    const std::string &path = run.volume.path;
    // What an earlier commit could not remove is no part of this one.
    if (!UPDTCommitClearAside(s) || !UPDTJournalState(s, StageState::Committing)) {
        return -1;   // the journal still says "staged": undone as a failed staging
    }
    UPDTTestPoint("journal-committing");
    // A step that failed is tried once more at once: every step repeats
    // with the same result.
    int rc = UPDTCommitPlace(s);
    if (rc != 0) {
        rc = UPDTCommitPlace(s);
    }
    if (rc != 0) {
        // Undone, the volume holds the earlier staging again and the journal
        // says "staged": the run fails as a failed staging, and rolls back.
        if (UPDTCommitUndo(s) && UPDTJournalState(s, StageState::Staged)) {
            QARNC_LOG(LOG_ERR, "the commit on %s failed and is undone: the earlier staging is back", path.c_str());
            return -1;
        }
        // The journal says "committing": the next run finishes the commit,
        // beside the new images on boot partition 2.
        QARNC_LOG(LOG_ERR, "the commit on %s could neither be finished nor undone: the next update run finishes it",
                  path.c_str());
        st.close();
        return -2;
    }
    UPDTTestPoint("committed");
    // What a removal failed to remove is the next run's: the run's end keeps
    // the journal's lines of it.
    std::vector<StagedMove> failed = UPDTCommitCleanUp(s);
    run.leftSources.insert(run.leftSources.end(), failed.begin(), failed.end());
    st.close();
    return 0;
}
