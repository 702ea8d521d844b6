// Mount classification, the mount table readers on prepared tables, and
// directory creation with parents in temporary folders.
#include "fs_internal.h"
#include "velm.h"

#include "core/tests/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::TempDir;

// One classification case holds the mount table's type text (null for none), the statfs f_type
// magic, and the code FSTypeClassify should give, with -1 for a filesystem it does not know.
struct ClassifyCase {
    const char *typeText;
    uint64_t magic;
    int code;
};

TEST(FSTypeClassify, TypeTextsAndMagics)
{
    // Every fuse entry below carries this one magic, so only the type text tells them apart; with
    // fuse.sshfs the result is -1.
    const uint64_t fuseMagic = 0x65735546;
    // ext2 and tmpfs both land on FSTypeExt3, and a cifs magic read as a sign-extended 64-bit
    // value still gives FSTypeCifs. A null type text leaves the magic to decide, as the last case
    // shows.
    const ClassifyCase cases[] = {
        {"vfat", 0x4d44, FSTypeVfat},
        {"ext2", 0xef53, FSTypeExt3},
        {"ext3", 0xef53, FSTypeExt3},
        {"ext4", 0xef53, FSTypeExt4},
        {"ext4", 0, FSTypeExt4},                 // the type text decides alone
        {"tmpfs", 0x1021994, FSTypeExt3},
        {"btrfs", 0x9123683e, FSTypeBtrfs},
        {"ntfs3", 0x5346544e, FSTypeNtfs},
        {"fuseblk.ntfs", fuseMagic, FSTypeNtfs},
        {"fuse.ntfs", fuseMagic, FSTypeNtfs},
        {"cifs", 0xff534d42, FSTypeCifs},
        {"smb3", 0xfe534d42, FSTypeCifs},
        {"cifs", 0xffffffffff534d42ull, FSTypeCifs},   // a sign-extended f_type
        {"hfsplus", 0x482b, FSTypeHfsplus},
        {"iso9660", 0x9660, FSTypeIso9660},
        {"udf", 0x15013346, FSTypeUdf},
        {"fuse.glusterfs", fuseMagic, FSTypeGlusterfs},
        {"ubifs", 0x24051905, FSTypeUbifs},
        {"fuse.gvfsd-fuse", fuseMagic, FSTypeGvfs},
        {"aufs", 0x61756673, FSTypeAufsMagic},
        {"nfs4", 0x6969, FSTypeNfs},
        {"exfat", 0x2011bab0, FSTypeExfat},
        {"fuse.velmkvbxvfs", fuseMagic, FSTypeKvbxVfs},
        {"fuse.velmdedup-fused", fuseMagic, FSTypeDedup},
        {"fuse.sshfs", fuseMagic, -1},           // a fuse filesystem not known here
        {"overlay", 0x794c7630, -1},
        {"proc", 0x9fa0, -1},
        {nullptr, 0x6969, FSTypeNfs},
    };
    for (const ClassifyCase &c : cases) {
        EXPECT_EQ(FSTypeClassify(c.typeText, c.magic), c.code)
            << (c.typeText ? c.typeText : "(none)") << " 0x" << std::hex << c.magic;
    }
}

TEST(FSTypeClassify, NamesAndAccess)
{
    // Codes without a name, negative codes and FSTypeCount itself all give an empty string rather
    // than null, and EXPECT_STREQ tells those two apart.
    EXPECT_STREQ(FSTypeNameGet(FSTypeExt4), "ext4");
    EXPECT_STREQ(FSTypeNameGet(FSTypeKvbxVfs), "fuse.velmkvbxvfs");
    EXPECT_STREQ(FSTypeNameGet(FSTypeDedup), "fuse.velmdedup-fused");
    EXPECT_STREQ(FSTypeNameGet(4), "");
    EXPECT_STREQ(FSTypeNameGet(13), "");
    EXPECT_STREQ(FSTypeNameGet(-1), "");
    EXPECT_STREQ(FSTypeNameGet(FSTypeCount), "");
    // Every named code's name classifies back to that code when it is a
    // type text that decides by itself.
    for (int code : {FSTypeExt4, FSTypeKvbxVfs, FSTypeDedup}) {
        EXPECT_EQ(FSTypeFromText(FSTypeNameGet(code)), code);
    }

    // "ro" as a whole option makes the mount read-only, and so does "corrupt" even beside "rw". In
    // "errors=remount-ro", "ro" is only part of a value, so that mount stays read-write.
    EXPECT_EQ(FSAccessFromOptions("rw,relatime"), FSAccessReadWrite);
    EXPECT_EQ(FSAccessFromOptions("ro,relatime"), FSAccessReadOnly);
    EXPECT_EQ(FSAccessFromOptions("rw,noatime,corrupt"), FSAccessReadOnly);
    EXPECT_EQ(FSAccessFromOptions("rw,errors=remount-ro"), FSAccessReadWrite);
}

// A mount table over directories of a temporary folder.  The directories'
// own filesystem is whatever the machine has, so the lines use type texts
// that decide the code by themselves.
class MountTable : public ::testing::Test {
protected:
    // Makes a, b and c as the mount points that the table lines name; a failed assert here stops
    // the test before its body runs.
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        for (const char *name : {"a", "b", "c"}) {
            ASSERT_EQ(mkdir((dir_ / name).c_str(), 0755), 0);
        }
    }
    std::string path(const char *name) const { return dir_ / name; }
    // Writes text to the file "mounts" in the temporary folder and returns its path. Each call
    // overwrites the one before, so table("") gives an empty table.
    std::string table(const std::string &text)
    {
        std::string p = dir_ / "mounts";
        testutil::spit(p, text);
        return p;
    }
    // Builds one line for a directory of the temporary folder, in the six-field form of
    // /proc/mounts ending in 0 0. Lines are joined by plain concatenation.
    std::string line(const char *device, const char *name, const char *type, const char *options)
    {
        return std::string(device) + " " + path(name) + " " + type + " " + options + " 0 0\n";
    }
    // The records of FSInfoGetAllFrom for the names, as slots.
    std::vector<FSInfo *> getAll(const std::string &tablePath, const std::vector<std::string> &points, int *filled)
    {
        // Builds the list of mount points asked for, in order and with duplicates kept. The
        // returned slot array is copied into a vector with one entry per point, null where no
        // record was made. The array itself goes back through free and the list through
        // QARNCSzListFree; the records stay for freeAll.
        SzList *list = QARNCSzListAlloc(0);
        for (const std::string &p : points) {
            QARNCSzListPush(&list, p.c_str());
        }
        // Starts null, so a call that hands back no array leaves the vector empty.
        FSInfo **slots = nullptr;
        *filled = FSInfoGetAllFrom(tablePath.c_str(), list, &slots);
        std::vector<FSInfo *> out;
        if (slots != nullptr) {
            out.assign(slots, slots + points.size());
            free(slots);
        }
        QARNCSzListFree(list);
        return out;
    }
    // Calls VELMFSInfoFree on every slot, null ones included, because the tests pass whole
    // vectors.
    static void freeAll(std::vector<FSInfo *> &slots)
    {
        for (FSInfo *i : slots) {
            VELMFSInfoFree(i);
        }
    }
    TempDir dir_;
};

TEST_F(MountTable, LastLineOfAMountPointDescribesIt)
{
    // a is listed twice, first as read-only ext4 and last as read-write glusterfs; only its last
    // line counts. c is an aufs line and gets no record.
    std::string t = table(line("/dev/sda1", "a", "ext4", "ro,relatime") +
                          line("/dev/sdb1", "b", "fuseblk.ntfs", "ro,relatime") +
                          line("gluster:/vol", "a", "fuse.glusterfs", "rw,relatime") +
                          line("none", "c", "aufs", "rw"));
    int filled = 0;
    std::vector<FSInfo *> s = getAll(t, {path("a"), path("b"), path("c"), path("a")}, &filled);
    ASSERT_EQ(s.size(), 4u);
    // filled counts the slots that got a record: a twice and b, with c left out.
    EXPECT_EQ(filled, 3);
    ASSERT_NE(s[0], nullptr);
    EXPECT_STREQ(s[0]->mountPoint, path("a").c_str());
    EXPECT_STREQ(s[0]->device, "gluster:/vol");
    EXPECT_EQ(s[0]->fsType, FSTypeGlusterfs);
    EXPECT_EQ(s[0]->access, FSAccessReadWrite);
    EXPECT_GT(s[0]->totalBytes, 0u);
    EXPECT_GT(s[0]->totalInodes, 0u);
    ASSERT_NE(s[1], nullptr);
    EXPECT_EQ(s[1]->fsType, FSTypeNtfs);
    EXPECT_EQ(s[1]->access, FSAccessReadOnly);
    EXPECT_EQ(s[2], nullptr) << "aufs lines are not filesystems of their own";
    ASSERT_NE(s[3], nullptr) << "a mount point asked for twice is answered twice";
    EXPECT_STREQ(s[3]->device, "gluster:/vol");
    // The second answer for a is a record of its own, not the first pointer again, so freeAll
    // frees each record once.
    EXPECT_NE(s[3], s[0]);
    freeAll(s);
}

TEST_F(MountTable, EachEntryKeepsItsOwnType)
{
    // A later entry whose magic decides must not inherit the code that a
    // type text gave an earlier one.
    std::string t = table(line("/dev/sda1", "a", "ext4", "rw") + line("x", "b", "unknownfs", "rw") +
                          line("/dev/sdc1", "c", "fuse.velmdedup-fused", "rw"));
    // unknownfs decides nothing by its text, so b's code comes from the magic of the folder's real
    // filesystem. The expectation is worked out the same way, with a null type text. An unknown
    // magic means b is left out and only two slots are filled.
    struct statfs st;
    ASSERT_EQ(statfs(path("b").c_str(), &st), 0);
    int expectedB = FSTypeClassify(nullptr, static_cast<uint64_t>(st.f_type));
    int filled = 0;
    std::vector<FSInfo *> s = getAll(t, {path("a"), path("b"), path("c")}, &filled);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(filled, expectedB < 0 ? 2 : 3);
    ASSERT_NE(s[0], nullptr);
    EXPECT_EQ(s[0]->fsType, FSTypeExt4);
    if (expectedB < 0) {
        EXPECT_EQ(s[1], nullptr) << "a filesystem of an unknown magic is left out";
    } else {
        ASSERT_NE(s[1], nullptr);
        EXPECT_EQ(s[1]->fsType, expectedB);
    }
    ASSERT_NE(s[2], nullptr);
    EXPECT_EQ(s[2]->fsType, FSTypeDedup);
    freeAll(s);
}

TEST_F(MountTable, UnlistedAndVanishedMountPoints)
{
    // gone is listed in the table but never made, b exists but is not listed, and a is asked with
    // a trailing slash that does not match its line. None of the three gets a record.
    std::string gone = path("gone");
    std::string t = table(line("/dev/sda1", "a", "ext4", "rw") + "/dev/sdz " + gone + " ext4 rw 0 0\n");
    int filled = 0;
    std::vector<FSInfo *> s = getAll(t, {path("b"), gone, path("a") + "/"}, &filled);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(s[0], nullptr);
    EXPECT_EQ(s[1], nullptr) << "statfs of a missing mount point fails";
    EXPECT_EQ(s[2], nullptr) << "mount points are compared as written";
    freeAll(s);
}

TEST_F(MountTable, BadInputAndMissingTable)
{
    SzList *list = QARNCSzListAlloc(0);
    QARNCSzListPush(&list, path("a").c_str());
    FSInfo *dummy = nullptr;
    FSInfo **slots = &dummy;
    // A missing table, a null list or a null out pointer each give -1. In the first two cases the
    // out pointer is also set to null.
    EXPECT_EQ(FSInfoGetAllFrom((dir_ / "absent").c_str(), list, &slots), -1);
    EXPECT_EQ(slots, nullptr);
    slots = &dummy;
    EXPECT_EQ(FSInfoGetAllFrom(table("").c_str(), nullptr, &slots), -1);
    EXPECT_EQ(slots, nullptr);
    EXPECT_EQ(FSInfoGetAllFrom(table("").c_str(), list, nullptr), -1);
    QARNCSzListFree(list);

    FSInfo sentinel{};
    FSInfo *info = &sentinel;
    // With a null path the call returns -1 without touching the out pointer; with a null out
    // pointer it sets the error record to VelmErrBadParameter.
    EXPECT_EQ(VELMFSInfoGet(nullptr, &info), -1);
    EXPECT_EQ(info, &sentinel) << "left as it was";
    EXPECT_EQ(VELMFSInfoGet("/", nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST_F(MountTable, PathEnumFilters)
{
    // /volume3 is mounted over: its read-write line is hidden by the last one.
    std::string t = table("/dev/md2 /volume1 btrfs rw,relatime 0 0\n"
                          "/dev/md4 /volume3 btrfs rw,relatime 0 0\n"
                          "/dev/md3 /volume2 ext4 ro,relatime 0 0\n"
                          "/dev/sdq1 /volumeUSB1/usbshare btrfs rw 0 0\n"
                          "/dev/sdr1 /volumeSATA1/satashare vfat ro 0 0\n"
                          "none /volume9 aufs rw 0 0\n"
                          "proc /proc proc rw,nosuid 0 0\n"
                          "/dev/md0 / ext4 rw 0 0\n"
                          "/dev/md5 /volume3 ext4 ro 0 0\n");
    // A null prefix matches any mount point. Mask 1 keeps read-write lines, 2 read-only ones, and
    // 0 or 3 keeps both. noFilter passes a null filter instead.
    struct Case {
        const char *prefix;
        int mask;
        bool noFilter;
        std::vector<std::string> expected;
    };
    // The aufs line at /volume9 is not listed, even without a filter. /volume3 appears once, at
    // the place of its last line, and counts as read-only from that line, so mask 1 drops it and
    // mask 2 keeps it. The prefix is matched as plain text, so "/volume" also takes the USB and
    // SATA shares.
    const Case cases[] = {
        {nullptr, 0, true,
         {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/volumeSATA1/satashare", "/proc", "/", "/volume3"}},
        {"/volume", 0, false, {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/volumeSATA1/satashare", "/volume3"}},
        {"/volume", 1, false, {"/volume1", "/volumeUSB1/usbshare"}},
        {"/volume", 2, false, {"/volume2", "/volumeSATA1/satashare", "/volume3"}},
        {"/volume", 3, false, {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/volumeSATA1/satashare", "/volume3"}},
        {nullptr, 1, false, {"/volume1", "/volumeUSB1/usbshare", "/proc", "/"}},
        {"/volumeUSB", 0, false, {"/volumeUSB1/usbshare"}},
        {"/nothing", 0, false, {}},
    };
    for (const Case &c : cases) {
        SzList *list = QARNCSzListAlloc(0);
        // An item already in the list must survive, because the call appends and does not replace.
        QARNCSzListPush(&list, "kept");
        FSPathFilter filter{c.prefix, c.mask};
        ASSERT_EQ(FSPathEnumFrom(t.c_str(), c.noFilter ? nullptr : &filter, &list), 0);
        std::vector<std::string> got;
        for (int i = 0; i < list->nItem; ++i) {
            got.push_back(QARNCSzListGet(list, i));
        }
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(got, expected) << (c.prefix ? c.prefix : "(no prefix)") << " mask " << c.mask;
        QARNCSzListFree(list);
    }

    SzList *list = QARNCSzListAlloc(0);
    // A missing table, a null list pointer or a pointer to a null list each give -1.
    EXPECT_EQ(FSPathEnumFrom((dir_ / "absent").c_str(), nullptr, &list), -1);
    EXPECT_EQ(FSPathEnumFrom(t.c_str(), nullptr, nullptr), -1);
    SzList *none = nullptr;
    EXPECT_EQ(FSPathEnumFrom(t.c_str(), nullptr, &none), -1);
    QARNCSzListFree(list);
}

TEST(FSGetFSAvailSize, BadPaths)
{
    // A null path and a path that cannot be looked up both give 0 free bytes.
    EXPECT_EQ(VELMFSGetFSAvailSize(nullptr), 0u);
    EXPECT_EQ(VELMFSGetFSAvailSize("/no/such/path/at/all"), 0u);
}

// Directory creation with parents.
class MkdirP : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    std::string p(const std::string &rel) const { return dir_ / rel; }
    // Uses lstat, so a symbolic link never counts as a directory, whatever it points to.
    static bool isDir(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Returns the permission bits together with setuid, setgid and sticky, or 0 when the path
    // cannot be looked up.
    static mode_t modeOf(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    TempDir dir_;
};

TEST_F(MkdirP, NonDirectoryComponents)
{
    struct Case {
        const char *file;      // a regular file made first
        const char *target;    // the path to create
        int replace;
        int rc;
        int err;               // errno and record code on failure
        int code;
        const char *endAt;     // the part of target before the out position
    };
    // x/b is a regular file. Without replace, a path through it fails with ENOTDIR, and a path
    // ending at it, with or without trailing slashes, fails with EEXIST; end then points just past
    // "x/b". With replace the file becomes a directory and end reaches the end of target.
    const Case cases[] = {
        {"x/b", "x/b/c/", 0, -1, ENOTDIR, VelmErrNotDirectory, "x/b"},
        {"x/b", "x/b", 0, -1, EEXIST, VelmErrAlreadyExists, "x/b"},
        {"x/b", "x/b//", 0, -1, EEXIST, VelmErrAlreadyExists, "x/b"},
        {"x/b", "x/b/c/", 1, 0, 0, 0, "x/b/c/"},
        {"x/b", "x/b", 1, 0, 0, 0, "x/b"},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh x that holds only the file.
        std::filesystem::remove_all(p("x"));
        ASSERT_EQ(mkdir(p("x").c_str(), 0755), 0);
        testutil::spit(p(c.file), "data");
        std::string target = p(c.target);
        const char *end = nullptr;
        // Clears the error record and errno, so the values checked afterwards come from this call.
        QARNCErrSet(0, nullptr, 0);
        errno = 0;
        // The three -1 arguments leave owner, group and mode at their defaults, as the modes test
        // shows.
        int rc = VELMFSMkdirP(target.c_str(), &end, c.replace, -1, -1, -1);
        int err = errno;
        EXPECT_EQ(rc, c.rc) << c.target << " replace " << c.replace;
        // end points into target; p(endAt) is a prefix of the target's text, so its length gives
        // the expected offset.
        EXPECT_EQ(end, target.c_str() + p(c.endAt).size()) << c.target;
        if (c.rc != 0) {
            EXPECT_EQ(err, c.err) << c.target;
            EXPECT_EQ(QARNCErrGet(), c.code) << c.target;
            EXPECT_STREQ(QARNCErrGetFile(), "fs_mkdir_p.cpp");
            EXPECT_EQ(testutil::slurp(p(c.file)), "data") << "the file is left alone";
        } else {
            std::string made = target;
            // Drops trailing slashes so that isDir looks at the directory's own name.
            while (made.back() == '/') {
                made.pop_back();
            }
            EXPECT_TRUE(isDir(made)) << c.target;
            EXPECT_TRUE(isDir(p(c.file))) << "the file was replaced by a directory";
        }
    }
}

TEST_F(MkdirP, LinksThatLeadToDirectoriesStay)
{
    ASSERT_EQ(mkdir(p("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink(p("real").c_str(), p("link").c_str()), 0);
    ASSERT_EQ(symlink(p("nowhere").c_str(), p("dangling").c_str()), 0);

    // Through the link, as inner and as last component, with replaceNonDir.
    EXPECT_EQ(VELMFSMkdirP(p("link/sub/deeper").c_str(), nullptr, 1, -1, -1, -1), 0);
    EXPECT_EQ(VELMFSMkdirP(p("link").c_str(), nullptr, 1, -1, -1, -1), 0);
    struct stat st;
    // With replace set, a link that leads to a directory is followed and kept: the directories are
    // made under real, and link is still a link.
    ASSERT_EQ(lstat(p("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(isDir(p("real/sub/deeper")));

    // A dangling link is no directory: refused, or replaced when asked.
    errno = 0;
    EXPECT_EQ(VELMFSMkdirP(p("dangling/x").c_str(), nullptr, 0, -1, -1, -1), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(isDir(p("nowhere")));
    EXPECT_EQ(VELMFSMkdirP(p("dangling/x").c_str(), nullptr, 1, -1, -1, -1), 0);
    EXPECT_TRUE(isDir(p("dangling/x")));
    EXPECT_FALSE(isDir(p("nowhere"))) << "the link itself is replaced, nothing is made at its target";
}

TEST_F(MkdirP, ModesOwnersAndExistingDirectories)
{
    // Sets umask 022 for the test and keeps the old mask, which is put back at the end.
    mode_t old = umask(022);
    // An explicit mode is exact, whatever the umask; the umask comes back.
    EXPECT_EQ(VELMFSMkdirP(p("m/n").c_str(), nullptr, 0, -1, -1, 0777), 0);
    EXPECT_EQ(modeOf(p("m")), 0777u);
    EXPECT_EQ(modeOf(p("m/n")), 0777u);
    // Setting 022 again returns the mask in force, which shows the call put back the 022 it found.
    EXPECT_EQ(umask(022), 022u);
    // Mode -1: 0777 under the umask.
    EXPECT_EQ(VELMFSMkdirP(p("u/v").c_str(), nullptr, 0, -1, -1, -1), 0);
    // 0777 under umask 022 gives 0755.
    EXPECT_EQ(modeOf(p("u/v")), 0755u);

    // Owners go to the directories that the call makes, not to those that
    // were there; -1 in one of them stands for the process's own id.
    ASSERT_EQ(mkdir(p("own").c_str(), 0700), 0);
    // Changing the owner to another uid needs root, so without it the test stops here.
    ASSERT_EQ(getuid(), 0u) << "the owner cases need root";
    // With uid 1234 and gid -1, the directories made get uid 1234, the process's gid and mode
    // 0750. own existed before, so it keeps root and 0700.
    EXPECT_EQ(VELMFSMkdirP(p("own/a/b").c_str(), nullptr, 0, 1234, -1, 0750), 0);
    struct stat st;
    ASSERT_EQ(stat(p("own").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(modeOf(p("own")), 0700u);
    for (const char *made : {"own/a", "own/a/b"}) {
        ASSERT_EQ(stat(p(made).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u) << made;
        EXPECT_EQ(st.st_gid, getgid()) << made;
        EXPECT_EQ(modeOf(p(made)), 0750u) << made;
    }

    // An existing path: success, nothing changed.
    const char *end = nullptr;
    std::string whole = p("own/a/b");
    // Every component exists, so neither the owners 0, 0 nor mode 0700 is applied, and end reaches
    // the terminating zero of whole.
    EXPECT_EQ(VELMFSMkdirP(whole.c_str(), &end, 1, 0, 0, 0700), 0);
    EXPECT_EQ(end, whole.c_str() + whole.size());
    ASSERT_EQ(stat(whole.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(modeOf(whole), 0750u);
    umask(old);
}

TEST_F(MkdirP, RelativePathsAndBadArguments)
{
    std::string here = std::filesystem::current_path();
    // A relative path resolves against the working directory, which is moved into the temporary
    // folder and then back.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    EXPECT_EQ(VELMFSMkdirP("r1/r2", nullptr, 0, -1, -1, -1), 0);
    EXPECT_TRUE(isDir(p("r1/r2")));
    ASSERT_EQ(chdir(here.c_str()), 0);

    // Null and empty paths are refused with VelmErrBadParameter; the record is cleared in between
    // so the second check stands on its own. "/" already exists, so that call succeeds.
    EXPECT_EQ(VELMFSMkdirP(nullptr, nullptr, 0, -1, -1, -1), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(VELMFSMkdirP("", nullptr, 0, -1, -1, -1), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(VELMFSMkdirP("/", nullptr, 0, -1, -1, -1), 0);
}

}  // namespace
