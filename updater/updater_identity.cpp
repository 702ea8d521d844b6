// The identity of a file, as the run holds an entry and as its records keep
// one.
#include "updt_identity.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

// The filesystem's own id as statfs reports it (0 where it has none).
unsigned long long fsIdOf(const struct statfs &fs)
{
    unsigned long long id = 0;
    static_assert(sizeof(fs.f_fsid) == sizeof(id), "the filesystem id is 64 bits");
    memcpy(&id, &fs.f_fsid, sizeof(id));
    return id;
}

}  // namespace

FileIdentity UPDTHeldIdentity(const struct stat &st)
{
    FileIdentity id;
    id.dev = static_cast<unsigned long long>(st.st_dev);
    id.ino = static_cast<unsigned long long>(st.st_ino);
    return id;
}

bool UPDTHeldIdentityOf(int fd, FileIdentity &id)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return false;
    }
    id = UPDTHeldIdentity(st);
    return true;
}

bool UPDTIsSameHeld(int a, int b)
{
    FileIdentity x, y;
    return UPDTHeldIdentityOf(a, x) && UPDTHeldIdentityOf(b, y) && x == y;
}

unsigned long long UPDTFsId(int fd)
{
    struct statfs fs;
    unsigned long long id = 0;
    if (fstatfs(fd, &fs) == 0) {
        id = fsIdOf(fs);
    }
    struct stat st;
    if (id == 0 && fstat(fd, &st) == 0) {
        id = static_cast<unsigned long long>(st.st_dev);
    }
    return id;
}

FileIdentity UPDTIdentityOf(int dir, const struct stat &st)
{
    FileIdentity id;
    id.dev = UPDTFsId(dir);
    id.ino = static_cast<unsigned long long>(st.st_ino);
    return id;
}

bool UPDTIdentityAt(int dir, const char *name, FileIdentity &id)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    id = UPDTIdentityOf(dir, st);
    return true;
}

bool UPDTIsEntryAt(int dir, const char *name, const FileIdentity &id)
{
    FileIdentity now;
    return UPDTIdentityAt(dir, name, now) && now == id;
}

bool UPDTIdentityOfFd(int fd, FileIdentity &id)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return false;
    }
    id = UPDTIdentityOf(fd, st);
    return true;
}

bool UPDTRecordedIdentityOf(int fd, FileIdentity &id)
{
    struct stat st;
    struct statfs fs;
    if (fstat(fd, &st) != 0 || fstatfs(fd, &fs) != 0) {
        return false;
    }
    id = UPDTHeldIdentity(st);
    id.fsid = fsIdOf(fs);
    return true;
}

bool UPDTIsRecorded(const FileIdentity &now, const FileIdentity &recorded)
{
    // A filesystem that has an id of its own keeps it across a restart, when
    // its device may be numbered anew; one without is known by its device.
    return now.ino == recorded.ino && (recorded.fsid != 0 ? now.fsid == recorded.fsid : now.dev == recorded.dev);
}
