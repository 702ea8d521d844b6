// File and directory tests, listing and touch, names freed and opened for root,
// the *At helpers over open directories and whole trees, of the core library.
// The sources of the libraries that implement or use the topic include it;
// qarnc.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "qarnc_list.h"

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// File and directory tests, listing and touch
// ---------------------------------------------------------------------------

// Bits of the directory listing and of the text test.
enum FileMatchFlags : int {
    MatchPrefix = 0x02,        // the text begins with the pattern
    MatchSuffix = 0x04,        // the text ends with it (before its last newline)
    EnumDirs = 0x40,           // list directories
    EnumFiles = 0x80,          // list regular files
    MatchIgnoreCase = 0x400,   // compare the upper-cased forms
};

// 1 when path is a regular file (a link to one counts), else 0.
int QARNCFileIsRegular(const char *path);
// 1 when the absolute path (not "/") is a directory, 0 otherwise.
int QARNCFileCheckDir(const char *path);
// 0 when path is a regular file or was created empty (never through a
// link), -1 otherwise.
int QARNCFileTouch(const char *path);
// 1 when path is a regular file owned by root with one link and not a
// symbolic link: the only kind of marker file under /tmp whose existence is
// believed.
int QARNCFileIsTrustedMarker(const char *path);
// Frees a fixed name in a world-writable directory for root's own use:
// anything at path other than root's own entry of `kind` (S_IFDIR or S_IFREG;
// owned by root, not writable by group or others, not a link, a file with one
// link) is renamed, never followed, entered or deleted, to a fresh name
// "<dir>/.foreign-<name>.<16 hex digits>" beside it.  Returns 0 when the name
// is free or root's own, 1 when something was moved (its new name in movedTo),
// -1 with the error record set.
int QARNCFileMoveAsideForeign(const char *path, mode_t kind, char *movedTo, size_t size);
// QARNCFileMoveAsideForeign for a path relative to an open directory (or
// AT_FDCWD); movedTo then holds the new name relative to it.
int QARNCFileMoveAsideForeignAt(int dirfd, const char *path, mode_t kind, char *movedTo, size_t size);
// Opens name in the open directory dirfd only when it is root's own entry of
// `kind` (as QARNCFileMoveAsideForeign judges it, on the opened descriptor);
// never follows a link, never opens anything else.  The descriptor
// (O_RDONLY, close-on-exec), or -1 with 0x0900 and errno: ENOENT absent,
// ELOOP a link, ENOTDIR or EINVAL another kind, EPERM not root's own.
int QARNCFileOpenRootsAt(int dirfd, const char *name, mode_t kind);
// Opens the directory at the absolute path without following a link in any
// component: from "/" one component after another, each opened as a
// directory that is no link.  The descriptor (O_RDONLY, close-on-exec), or
// -1 with errno: ELOOP a component is a link, ENOTDIR or ENOENT, and EINVAL
// (0x0D00) for an empty or relative path or a "." or ".." component; the
// others with 0x0900.
int QARNCFileOpenDirNoFollow(const char *path);
// Opens the entry at the relative name (one or more components) below the
// open directory dirfd, resolved inside it only: no component may be a
// link, "..", or absolute, so that whoever renames a folder on the way to
// dirfd, or puts a link inside it, changes nothing that is opened.  kind is
// S_IFREG or S_IFDIR; nothing of another kind is ever opened (a device
// acts on an open).  flags are open's (O_RDONLY, O_RDWR, ...; creation
// flags are ignored), with O_NONBLOCK, O_NOCTTY and O_CLOEXEC added.  The
// descriptor, or -1 with errno: ENOENT absent, ELOOP a link on the way,
// EXDEV a name that leaves dirfd, EINVAL or ENOTDIR another kind (0x0A00),
// or open's own (0x0900).
int QARNCFileOpenAt(int dirfd, const char *name, int flags, mode_t kind);
// Removes the entry name (no '/') of the open directory dirfd and, when it is
// a directory, everything below it, through descriptors: links are removed,
// never followed, and a directory renamed meanwhile is emptied where it now
// is.  No depth is too deep: it holds three descriptors at the most and
// memory for the names on the way down.  A directory goes by its name only
// while the name still holds it, and the walk goes up from a directory only
// into the one it came down from: a directory moved out of the tree
// meanwhile stops it (EBUSY) before anything outside is touched.  0 (also
// when absent, or when the emptied directory left the name), or -1 with the
// error record and errno of the first entry that would not go.
int QARNCFileRemoveTreeAt(int dirfd, const char *name);
// Removes everything inside the open directory fd (which stays open), as
// QARNCFileRemoveTreeAt removes what is below a directory.  0 (also when
// the directory itself was removed meanwhile), or -1 with the error record
// and errno.
int QARNCFileEmptyDir(int fd);
// Removes the entry name (no '/') of the open directory dirfd and, when it
// is a directory, what is below it, as QARNCFileRemoveTreeAt does, for a
// tree that others may keep filling: a pass lists every directory once,
// when it enters it, and removes what that listing found (at most 65,536
// names held at once), at most QARNC_TREE_COPY_DEPTH_MAX levels below name;
// a further pass, up to `passes`, follows only for names that a listing
// could not hold.  0 removed (also when absent), 1 it stays (somebody made
// entries in it meanwhile, or it holds more than the passes take), -1 with
// the error record and errno of the first entry that would not go for
// another reason.
int QARNCFileRemoveTreeBoundedAt(int dirfd, const char *name, int passes);
// Copies the regular file src (relative to srcDir) to dst (relative to
// dstDir) as a new file of mode `mode` (0: the source's permission bits,
// without set-id bits): an entry at dst is removed first and
// the copy created exclusively, never through a link; synced before it
// counts.  0, or -1 with the error record and errno of the step that failed
// (the partial copy is removed).
int QARNCFileCopyAt(int srcDir, const char *src, int dstDir, const char *dst, mode_t mode);
// QARNCFileCopyAt from an open regular file (read from its start): the
// bytes copied are those of the file the caller opened and judged.
int QARNCFileCopyFdAt(int in, int dstDir, const char *dst, mode_t mode);
// How many names below its top a tree that QARNCFileCopyTreeAt copies may
// reach: a copy holds two descriptors for each level.
#define QARNC_TREE_COPY_DEPTH_MAX 128
// Copies the entry src (relative to srcDir, its last component never
// followed) to the new name dst (no '/') of dstDir as entries of the
// program's own: a regular file, a link (made again with its target text,
// never followed) or a directory with everything below it, without
// recursion.  Every file is created afresh (mode (mode & 0755) | 0600),
// every directory made (0700 while it is filled, then (mode & 0755) |
// 0700), so never a set-id bit.  The source is walked first, bounded and
// following no link: a tree with an entry more than
// QARNC_TREE_COPY_DEPTH_MAX names below src (ENAMETOOLONG, 0x0D00), or with
// a FIFO, device or socket (EINVAL, 0x0900), fails before anything is
// written, and so does one whose files and folders hold (in allocated
// blocks) more than the free space of dstDir's filesystem (ENOSPC, 0x0B00).
// The source's entries are opened with the rights of whoever could have
// put them there: below root's own directories (srcDir included) with the
// program's own, below another user's directory with that user's alone
// (his filesystem ids, no group's), below a directory of root's that
// others may write with nobody's; one that those rights do not open fails
// the copy (EACCES, 0x0900), so that a hard link in a user's folder to a
// file only root may read is never read.  A file's copy is read from the
// descriptor that was checked and holds the length the file had when it
// was opened, its holes kept (only its data is written): a source whose
// size, mtime or ctime changed while it was copied, or that holds more than
// it did when it was walked, fails with EBUSY, one that ends early with EIO
// (0x0A00).  Nothing is synced: the caller syncs the destination's
// filesystem once its whole work is written.  0; -1 with the error record
// (0x0900 a source that cannot be opened or is of a kind not copied, 0x0A00
// a read, 0x0B00 an entry that cannot be made or written) and errno of the
// copy's failure, nothing left at dst; -2 likewise when what the copy made
// could not be removed again (the partial copy stays at dst).
int QARNCFileCopyTreeAt(int srcDir, const char *src, int dstDir, const char *dst);
// Whether the entry name of dirfd (never followed) and everything below it
// is root's own, closed to others, as the copy's first walk sees it: every
// directory and file root's, writable by nobody else, every file with one
// link, every link root's, and nothing deeper than QARNC_TREE_COPY_DEPTH_MAX
// names below it and nothing of a kind a copy does not take.  The walk stops
// at the first entry that is not, and lists no directory that is not root's
// own.  1 or 0, with the entry as it judged it (its directory as opened) in
// *seen when seen is given; -1 with the error record and errno when the
// entry or a directory below it cannot be read.
int QARNCFileTreeIsRootsAt(int dirfd, const char *name, struct stat *seen);
// Flags of QARNCFileClaimForRoot.
enum FileClaimFlags : int {
    ClaimRemoveForeign = 1,   // another user's file, link or FIFO is unlinked instead of moved aside
    ClaimFresh = 2,           // root's own file is replaced by a new empty one too
};
// Makes a fixed name in a world-writable directory hold root's own entry of
// `kind` (as QARNCFileMoveAsideForeign judges it): root's own is kept (with
// ClaimFresh a file is removed and made again); anything else is moved aside
// with QARNCFileMoveAsideForeign (logged in one line with where it went), or
// with ClaimRemoveForeign unlinked when it is no directory; then root's new
// entry is made exclusively, never through a link: an empty file of mode 0644
// or a directory of mode 0755, whatever the umask.  Returns 1 when it made
// the entry, 0 when root's own was kept, -1 with the error record set (also
// 0x2D00 in a process that does not run as root).
int QARNCFileClaimForRoot(const char *path, mode_t kind, int flags);
// Puts len bytes of data at path as a new file of the process's own (mode
// 0644 whatever the umask): written to "<path>.XXXXXX", made exclusively,
// and renamed onto path, so nothing that stood there is written into or
// followed (a directory is moved aside as QARNCFileClaimForRoot does).  0,
// or -1 with the error record set (the temporary is removed).
int QARNCFileReplaceWith(const char *path, const void *data, size_t len);
// Puts size bytes of data at name (no '/') in the open directory dirFd as a
// new file of mode `mode` (whatever the umask): written to a fresh
// ".<name>.<16 hex digits>" beside it (made exclusively, never through a
// link), synced, renamed onto name (an entry there, a link among them, is
// replaced, never followed or written into), and the directory synced.  0,
// or -1 with the error record and errno of the step that failed; a failure
// before the rename leaves what stood at name as it was and removes the
// temporary.
int QARNCFileWriteReplacingAt(int dirFd, const char *name, const void *data, size_t size, mode_t mode);
// QARNCFileWriteReplacingAt for a record on a filesystem without a journal
// (ext2): the temporary's name is synced into dirFd while the temporary is
// still empty, before anything is written into it, so that a power cut
// leaves at most what a preen clears (an empty inode, never written blocks
// that no name holds); a temporary that fails is emptied before it goes.
int QARNCFileWriteReplacingNamedFirstAt(int dirFd, const char *name, const void *data, size_t size, mode_t mode);
// What QARNCFileOpenGuarded does with a symbolic link at the path.
enum FileOpenLinkRule : int {
    OpenNoLink = 0,     // refused
    OpenRootLink = 1,   // followed when it (and every link it leads to) is owned by root
};
// Opens path, which may lie where other users can plant files (/tmp), with
// open's flags (O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC added; O_CREAT creates
// a missing file exclusively), and keeps it only when it is a regular file
// with one link.  Returns the descriptor and fills *st (when given); -1 with
// 0x0900 and errno: ENOENT absent, ELOOP a link refused, EMLINK more than
// one link, EINVAL not a regular file, or open's own.
int QARNCFileOpenGuarded(const char *path, int flags, mode_t mode, int linkRule, struct stat *st);
// Appends the names (not paths) of the entries of dir that are directories
// (EnumDirs) or regular files (EnumFiles; neither bit: both), links followed,
// and, with a pattern, that QARNCFileLineMatch accepts; readdir order.
// Returns the list's item count, -1 on failure.
int QARNCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags);
// 1 when text holds pattern (MatchPrefix: at its start; MatchSuffix: at its
// end, before its last newline; MatchIgnoreCase: upper-cased); 0 otherwise,
// also for text that begins with ';' or '#' and on failure.
int QARNCFileLineMatch(const char *text, const char *pattern, int flags);
// Appends every line of the file (pieces of at most 1023 characters with
// their newline); 0 at the end of the file, -1 on failure.
int QARNCFileReadLines(const char *path, SzList **list);

// (end: File and directory tests, listing and touch)
