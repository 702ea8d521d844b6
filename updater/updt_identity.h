// Which entry of the file system a record or a held descriptor means: one
// identity of a file for the installer's records and checks (the journal's
// lines, the record of the run in progress, the volume and the update
// directory as the start-up opened them, a folder before its removal).  The
// installer's sources that use the topic include it; updt.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include <sys/stat.h>

// ---------------------------------------------------------------------------
// The identity of a file
// ---------------------------------------------------------------------------

// An entry by its filesystem and inode, and what else a record keeps of it.
// While the run holds an entry, its device number tells its filesystem.  A
// record that outlives a restart cannot rely on that number, which a
// filesystem may be given anew after a power cut: the journal's lines know
// the filesystem by the id it keeps across a restart (ext4 and the like
// derive it from their UUID), by its device only where it has none; the
// record of the run in progress keeps both.
struct FileIdentity {
    // The filesystem: its device number, or, in the journal's identities
    // (UPDTIdentityOf), its id where it has one.
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    unsigned long long fsid = 0;    // beside the device, the filesystem's id (0: none, or not kept)
    unsigned long long mount = 0;   // the mount the entry was reached through (0: not kept)
    bool operator==(const FileIdentity &) const = default;
};

// ---- as the run holds it ----

// The entry that st describes, by its device and inode.
FileIdentity UPDTHeldIdentity(const struct stat &st);
// The open fd itself, by its device and inode; false when it cannot be
// examined.
bool UPDTHeldIdentityOf(int fd, FileIdentity &id);
// True when the two open descriptors are one entry.
bool UPDTIsSameHeld(int a, int b);

// ---- as the journal's lines keep it ----

// The id of the filesystem that holds the open fd (its device where it has
// none), or 0.
unsigned long long UPDTFsId(int fd);
// The identity of an entry that stands in the open directory dir.
FileIdentity UPDTIdentityOf(int dir, const struct stat &st);
// The identity of name in dir, not following a link; false when it is absent
// or cannot be examined.
bool UPDTIdentityAt(int dir, const char *name, FileIdentity &id);
// True when the entry at name in dir (a link not followed) is the one
// whose identity is id.
bool UPDTIsEntryAt(int dir, const char *name, const FileIdentity &id);
// The identity of the open fd itself.
bool UPDTIdentityOfFd(int fd, FileIdentity &id);

// ---- as the record of the run in progress keeps it ----

// The open fd by its device, inode and filesystem id; false when it cannot
// be examined.
bool UPDTRecordedIdentityOf(int fd, FileIdentity &id);
// True when the entry now (UPDTRecordedIdentityOf) is the one recorded: the
// same inode, on the filesystem of the recorded id where the record has
// one, else on the recorded device.
bool UPDTIsRecorded(const FileIdentity &now, const FileIdentity &recorded);

// (end: The identity of a file)
