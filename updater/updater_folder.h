// The root-only folders that the run keeps in the volume's root (its backup
// folder, the staging folder, the folder of what a commit replaces): made
// by the run itself, used only while root's own and closed to others, and
// removed through the descriptor that was checked.  Whatever another user
// put at one of their names is moved aside, never entered or used.  The
// helpers log nothing, their callers say what the folder is for; only the
// lines that every caller writes alike (another user's entry moved aside)
// are written here, each with the caller's "file:line" (QARNC_HERE).
#pragma once

#include "qarnc_err.h"
#include "qarnc_fd.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

// True when name in dir is root's own entry of the kind (S_IFREG, S_IFDIR),
// closed to others (and, for a file, with one link); false with errno
// (ENOENT when nothing stands at the name).
bool UPDTIsRootsAt(int dir, const char *name, mode_t kind);
// True when something (of any kind, a link not followed) stands at name in
// dir.
bool UPDTExistsAt(int dir, const char *name);
// After a failed UPDTIsRootsAt: true when its errno says that the entry is
// anybody else's or of another kind (not that it is absent or could not be
// looked at).
bool UPDTIsAnybodyElses(int err);
// Root's own folder at name in parent, closed to others: the one of root's
// that stands there, or (with fresh, always) one made afresh, mode 0700,
// under a fresh name in parent and put at its name in one step (by an
// exchange with whatever stands there, or a rename that replaces nothing
// where nothing does, repeating while the name changes), so that nobody
// holds the name in between; its name synced into parent.  What the
// exchange displaced is then moved aside when it is anybody else's (its new
// name in movedAside, else ""; one that has gone meanwhile counts as moved)
// and, with fresh, removed when it is root's earlier folder.  Its
// descriptor, or none (errno set).
QARNCFd UPDTOwnFolder(int parent, const char *name, bool fresh, char *movedAside, size_t size);
// Removes the folder of root's at name in parent that fd holds, whatever is
// left in it; its name only while it still leads to that folder.  0, or -1
// with errno.
int UPDTOwnFolderRemove(int parent, const char *name, int fd);
// Renames name in fromDir to ".PREFIX-NAME.<16 hex digits>" in toDir, a
// fresh name that nothing holds; its new name in out.  0, or -1 with errno.
int UPDTSetAside(int fromDir, const char *name, int toDir, const char *prefix, char *out, size_t size);
// The names in the open directory dir that keep(name) accepts, as one
// listing saw them (the caller acts on them afterwards, each looked at
// again); false when dir cannot be listed.
bool UPDTNamesAt(int dir, bool (*keep)(const char *name), std::vector<std::string> &names);
// True for a name ".PREFIX-NAME.<16 hex digits>" of UPDTSetAside or of a
// folder made apart ("new") for name.
bool UPDTIsFreshNameOf(const char *entry, const char *prefix, const char *name);
// Removes what a run that was stopped between the making of a root-only
// folder under its fresh name and its rename onto its name (or between an
// exchange and the removal of what it displaced) left in the volume's root:
// root's own folders ".new-NAME.<16 hex digits>" of the run's fixed names,
// with what they hold.  Another user's entry under such a name is left
// alone.  Each removal is logged with volumePath.
void UPDTApartFoldersRemove(int volume, const char *volumePath);

// ---- what cannot be removed ----

// A removal repeats with the same result: one that failed (remove() gave
// other than 0) is tried once more at once.  What the last try gave.
template <class Remove>
int UPDTRemoveRetried(Remove remove)
{
    const int rc = remove();
    return rc == 0 ? rc : remove();
}

// Removes what stands at name in dir by remove() (true when it is gone);
// when that fails, renames it to a fresh ".PREFIX-NAME.<16 hex digits>" in
// dir (its new name in out), so that the name is free all the same.  0
// removed; 1 set aside; -1 neither (errno: why the rename failed).
// removeError gets why the removal failed.
template <class Remove>
int UPDTRemoveElseSetAside(int dir, const char *name, const char *prefix, char *out, size_t size, int &removeError,
                           Remove remove)
{
    if (remove()) {
        return 0;
    }
    removeError = errno;
    return UPDTSetAside(dir, name, dir, prefix, out, size) == 0 ? 1 : -1;
}

// ---- the lines of an entry moved aside ----

// Each is logged at site, the "file:line" of the caller (QARNC_HERE: its
// own file's name or the one its body keeps).

// Logs, at site, that the entry at name in the volume's root was not what
// (root's own, or root's own folder) and was moved aside to moved there,
// never to be used.
void UPDTMovedAsideLog(QARNCLogSite site, const std::string &volumePath, const char *name, const char *moved,
                       const char *what = "root's own");
// Another user's entry at name in the volume's root, or one of another kind
// (QARNCFileMoveAsideForeignAt), moved aside: true (also when there is
// none), false when it cannot be moved; both logged at site.
bool UPDTForeignMoveAside(QARNCLogSite site, int volume, const std::string &volumePath, const char *name, mode_t kind);
// Root's own folder at name in the volume's root (UPDTOwnFolder, the one
// that stands there kept), another user's entry there moved aside; logged
// at site.  Its descriptor, or none (logged, errno set).
QARNCFd UPDTOwnFolderLogged(QARNCLogSite site, int volume, const std::string &volumePath, const char *name);
