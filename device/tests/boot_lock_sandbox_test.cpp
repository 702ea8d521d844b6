// The install lock and the boot partition mounts inside the sandbox
// appliance: each run has its own IPC namespace, so every run starts without
// the semaphore set.
#include "velm.h"

#include "sandbox_print.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mtd/mtd-abi.h>
#include <poll.h>
#include <string>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::logged;
using sandbox::runPrinting;

// The IPC key of the install lock's semaphore set, matching the key= line and the logged message.
constexpr key_t kKey = 0x09335808;

// semget without IPC_CREAT fails when no set exists, which gives -1 instead of a value.
int semValue()
{
    int id = semget(kKey, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// The first bytes of a small file ("" when it cannot be read), closed again
// at once: a file held open inside a mount keeps it busy.
std::string headOf(const char *path, size_t most)
{
    // One read of up to the given count; a failed or empty read gives an empty string.
    std::string buf(most, '\0');
    QARNCFd fd(open(path, O_RDONLY));
    const ssize_t n = fd ? read(fd.get(), buf.data(), most) : -1;
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

std::string flagNow()
{
    return headOf(VELM_INSTALL_FLAG_PATH, 15);
}

// The lock's state as one line: semaphore value and install flag.
void printState(const char *when)
{
    printf("%s sem=%d flag=%s\n", when, semValue(), flagNow().c_str());
}

// A mount point's root has a different st_dev from its parent directory; a failed stat counts as
// not mounted.
bool isMounted(const char *dir)
{
    struct stat a, b;
    std::string parent = std::string(dir) + "/..";
    return stat(dir, &a) == 0 && stat(parent.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

// Runs fn in a child that takes the ids of an ordinary user first; its exit status.
int asUser(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        // Group ids are dropped before user ids, since once the uid is ordinary the process may no
        // longer change its groups; 99 reports that either switch failed.
        if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0) {
            _exit(99);
        }
        // fn's result goes to _exit, so only its low byte reaches the status.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 when the child was killed instead of exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BootLockTest : public ::testing::Test {
protected:
    // Every test starts with the install flag file reading 0.
    void SetUp() override { a_.kernelEntry("velm_install_flag", "0"); }
    sandbox::Appliance a_;
    std::vector<std::string> log_;
};

// While held, the set exists, made by root with mode 600 and one semaphore; its value is 0 and the
// flag reads 1. A second try by the holder returns 0 and logs "already held". Release restores
// value 1 and flag 0, while an unpaired unlock and VELMBootSemSignal both return 0 and leave the
// value at 1.
TEST_F(BootLockTest, HeldThenReleasedWithFlagKeyModeAndOwner)
{
    std::string out = runPrinting(a_, [] {
        printf("lock=%d\n", VELMBootLock());
        printState("held");
        semid_ds ds{};
        // Looked up by key to read its permissions; the id is kept to compare with
        // VELMBootSemGet's.
        int id = semget(kKey, 1, 0);
        semctl(id, 0, IPC_STAT, &ds);
        printf("key=%#x mode=%03o uid=%u cuid=%u nsems=%lu\n", static_cast<unsigned>(ds.sem_perm.__key),
               ds.sem_perm.mode & 0777, ds.sem_perm.uid, ds.sem_perm.cuid, static_cast<unsigned long>(ds.sem_nsems));
        // The holder asking again fails at once instead of waiting on itself.
        printf("again=%d\n", VELMBootLock());
        printf("unlock=%d\n", VELMBootUnlock());
        printState("free");
        // A release without a hold releases nothing.
        printf("unpaired=%d\n", VELMBootUnlock());
        printf("signal=%d\n", VELMBootSemSignal());
        printState("after");
        int semId = -7;
        // -7 changes only if the call stores an id.
        int got = VELMBootSemGet(&semId);
        printf("get=%d same=%d null=%d\n", got, semId == id, VELMBootSemGet(nullptr));
    }, &log_);
    EXPECT_EQ(out, "lock=1\n"
                   "held sem=0 flag=1\n"
                   "key=0x9335808 mode=600 uid=0 cuid=0 nsems=1\n"
                   "again=0\n"
                   "unlock=1\n"
                   "free sem=1 flag=0\n"
                   "unpaired=0\n"
                   "signal=0\n"
                   "after sem=1 flag=0\n"
                   "get=1 same=1 null=0\n");
    EXPECT_TRUE(logged(log_, "already held")) << sandbox::allLines(log_);
}

// The child blocks in VELMBootLock while the parent holds the lock: a 500 ms poll on the pipe sees
// nothing, and only after the parent's release does the child write its result.
TEST_F(BootLockTest, SecondProcessWaitsUntilRelease)
{
    std::string out = runPrinting(a_, [] {
        VELMBootLock();
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_t pid = fork();
        if (pid == 0) {
            int got = VELMBootLock();
            // The result travels as one character, '1' for a lock taken.
            char c = static_cast<char>('0' + got);
            (void)!write(fds[1], &c, 1);
            VELMBootUnlock();
            _exit(0);
        }
        pollfd p{fds[0], POLLIN, 0};
        // poll returns 0 on timeout, showing the child is still waiting.
        printf("before release: %d\n", poll(&p, 1, 500));
        VELMBootUnlock();
        char c = '?';
        printf("after release: %d", poll(&p, 1, 5000));
        (void)!read(fds[0], &c, 1);
        printf(" lock=%c\n", c);
        // The child unlocks before exiting, so waiting for it lets the final state show value 1
        // and flag 0.
        waitpid(pid, nullptr, 0);
        printState("end");
    });
    EXPECT_EQ(out, "before release: 0\nafter release: 1 lock=1\nend sem=1 flag=0\n");
}

// A holder killed with SIGKILL never unlocks, yet afterwards the value is back at 1 and the next
// VELMBootLock succeeds.
TEST_F(BootLockTest, KilledHolderFreesTheLock)
{
    std::string out = runPrinting(a_, [] {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_t pid = fork();
        if (pid == 0) {
            char c = static_cast<char>('0' + VELMBootLock());
            (void)!write(fds[1], &c, 1);
            // pause keeps the child holding the lock until it is killed.
            pause();
            _exit(0);
        }
        // The child writes only after locking, so this read also waits until the lock is held.
        char c = '?';
        (void)!read(fds[0], &c, 1);
        printf("child lock=%c ", c);
        printState("held");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        printState("killed");
        printf("lock=%d\n", VELMBootLock());
    });
    // The kernel returns the hold; the count of installations is the
    // kernel's to keep and stays as the holder left it.
    EXPECT_EQ(out, "child lock=1 held sem=0 flag=1\nkilled sem=1 flag=1\nlock=1\n");
}

// A set that uid 1000 made with mode 666 is expected to be replaced by a new root-owned one. A
// root-made set with mode 666 is kept and narrowed to 600, after which uid 1000 cannot read its
// value.
TEST_F(BootLockTest, SetsOfOthersAndWideModes)
{
    std::string out = runPrinting(a_, [] {
        // A set that an ordinary user made first is removed and root's own
        // made in its place.
        int rc = asUser([] {
            // IPC_EXCL makes the child fail instead of reusing a set, so user made=0 means the
            // user's set is the only one.
            int id = semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0666);
            return id >= 0 && semctl(id, 0, SETVAL, 1) == 0 ? 0 : 1;
        });
        // Kept to show that the set VELMBootLock uses has a different id.
        int userId = semget(kKey, 1, 0);
        printf("user made=%d lock=%d", rc, VELMBootLock());
        printState("");
        int id = semget(kKey, 1, 0);
        semid_ds ds{};
        semctl(id, 0, IPC_STAT, &ds);
        int unlocked = VELMBootUnlock();
        printf("new set=%d uid=%u cuid=%u unlock=%d\n", id != userId, ds.sem_perm.uid, ds.sem_perm.cuid, unlocked);
        // Root's set is removed so the next step can make a fresh one with IPC_EXCL.
        semctl(id, 0, IPC_RMID);

        // Root's own set with a wide mode is narrowed and used.
        id = semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0666);
        semctl(id, 0, SETVAL, 1);
        printf("root made lock=%d ", VELMBootLock());
        semctl(id, 0, IPC_STAT, &ds);
        unlocked = VELMBootUnlock();
        printf("mode=%03o unlock=%d same=%d\n", ds.sem_perm.mode & 0777, unlocked, semget(kKey, 1, 0) == id);
        // The narrowed set is out of an ordinary user's reach.
        printf("user reads=%d\n", asUser([] {
                   int userId = semget(kKey, 1, 0);
                   return userId >= 0 && semctl(userId, 0, GETVAL) >= 0 ? 0 : 1;
               }));
    }, &log_);
    EXPECT_EQ(out, "user made=0 lock=1 sem=0 flag=1\nnew set=1 uid=0 cuid=0 unlock=1\n"
                   "root made lock=1 mode=600 unlock=1 same=1\nuser reads=1\n");
    EXPECT_TRUE(logged(log_, "at the install lock key 0x9335808 was made by uid 1000 (owner uid 1000), not root: "
                             "removed, root's own made"))
        << sandbox::allLines(log_);
}

// With no install flag entry, the lock is not taken (0), the value stays 1, the flag reads empty
// and the partition lock fails with -1.
TEST(BootLock, MissingInstallFlagLeavesTheLockFree)
{
    sandbox::Appliance bare;   // no kernel entry at all
    std::vector<std::string> log;
    std::string out = runPrinting(bare, [] {
        printf("lock=%d ", VELMBootLock());
        printState("after");
        printf("mount=%d ", VELMBootPartitionLock());
        printState("after");
    }, &log);
    EXPECT_EQ(out, "lock=0 after sem=1 flag=\nmount=-1 after sem=1 flag=\n");
    EXPECT_TRUE(logged(log, "failed to open " VELM_INSTALL_FLAG_PATH)) << sandbox::allLines(log);
}

// ---- mounts ----

struct MountCall {
    std::string device, dir, type;
    unsigned long flags;
};
std::vector<MountCall> gCalls;
int gExt2Errno = 0;
int gVfatErrno = 0;

// Records the call and answers with the errno set for its type, gExt2Errno for ext2 and gVfatErrno
// for any other type; 0 means success without mounting anything.
int fakeMount(const char *source, const char *target, const char *fsType, unsigned long flags, const void *)
{
    gCalls.push_back({source, target, fsType, flags});
    int e = strcmp(fsType, "ext2") == 0 ? gExt2Errno : gVfatErrno;
    errno = e;
    return e == 0 ? 0 : -1;
}

class BootMountTest : public BootLockTest {
protected:
    void SetUp() override
    {
        BootLockTest::SetUp();
        // Boot partition 2 as a disk image holding a zImage with known text.
        a_.disk("velmboot2", 1024, {{"zImage", "kernel two"}});
    }
};

// The lock mounts velmboot2 on /tmp/bootmnt and keeps the install lock while it is mounted; the
// unlock unmounts it and releases the lock.
TEST_F(BootMountTest, MountAndUnmountUnderTheLock)
{
    std::string out = runPrinting(a_, [] {
        printf("mount=%d ", VELMBootPartitionLock());
        printState("held");
        printf("zImage=%s\n", headOf("/tmp/bootmnt/zImage", 31).c_str());
        int rc = VELMBootPartitionUnlock();
        printf("unmount=%d mounted=%d ", rc, isMounted("/tmp/bootmnt"));
        printState("free");
        // Nothing mounted any more: the unmount is no failure.
        printf("again=%d\n", VELMBootDeviceMount(nullptr, 0));
    });
    EXPECT_EQ(out, "mount=0 held sem=0 flag=1\nzImage=kernel two\nunmount=0 mounted=0 free sem=1 flag=0\nagain=0\n");
}

// Boot partition 2 and the EFI system partition mounted and unmounted in
// turn, with what each showed and whether anything stayed mounted.
void mountAndShow()
{
    int rc = VELMBootPartitionLock();
    printf("mount=%d file=%d ", rc, access("/tmp/bootmnt/zImage", F_OK) == 0);
    rc = VELMBootPartitionUnlock();
    printf("unmount=%d mounted=%d ", rc, VELMBootIsMounted("/tmp/bootmnt"));
    // 1 mounts the EFI system partition on /boot/efi, and 0 unmounts it.
    rc = VELMBootESPMount(1);
    printf("esp=%d file=%d ", rc, access("/boot/efi/EFI/boot/grub.conf", F_OK) == 0);
    rc = VELMBootESPMount(0);
    printf("unmount=%d mounted=%d ", rc, VELMBootIsMounted("/boot/efi"));
}

// The partitions are mounted only under the lock: what the holder finds
// mounted at a mount point, one mount or several, a dead holder left.
TEST_F(BootMountTest, MountsThatADeadHolderLeftAreUnmounted)
{
    // velmboot1 holds grub.conf so the ESP mount can be seen.
    a_.disk("velmboot1", 1024, {{"EFI/boot/grub.conf", "grub"}});
    std::string out = runPrinting(a_, [] {
        mkdir("/boot", 0755);
        for (const char *dir : {"/tmp/bootmnt", "/boot/efi"}) {
            mkdir(dir, 0755);
        }
        // Mounted twice on one directory: mounted=0 afterwards holds only if both layers are
        // removed.
        mount("/dev/velmboot2", "/tmp/bootmnt", "ext2", 0, nullptr);
        mount("/dev/velmboot2", "/tmp/bootmnt", "ext2", 0, nullptr);
        mount("/dev/velmboot1", "/boot/efi", "ext2", 0, nullptr);
        printf("stale=%d,%d ", VELMBootIsMounted("/tmp/bootmnt"), VELMBootIsMounted("/boot/efi"));
        mountAndShow();
        printState("end");
    }, &log_);
    EXPECT_EQ(out, "stale=1,1 mount=0 file=1 unmount=0 mounted=0 esp=0 file=1 unmount=0 mounted=0 end sem=1 flag=0\n");
    EXPECT_TRUE(logged(log_, "/tmp/bootmnt is still mounted by a holder of the install lock that died: unmounting it"))
        << sandbox::allLines(log_);
    EXPECT_TRUE(logged(log_, "/boot/efi is still mounted by a holder of the install lock that died: unmounting it"))
        << sandbox::allLines(log_);
}

TEST_F(BootMountTest, BlankImageTriesExt2ThenVfat)
{
    std::string out = runPrinting(a_, [] {
        // Wipe the superblock: the partition is then neither ext2 nor vfat.
        {
            // The inner scope closes the descriptor before the mount, after fsync has pushed the
            // zeros to the image.
            QARNCFd fd(open("/dev/velmboot2", O_WRONLY));
            // 65536 zero bytes cover the start of the partition, where both ext2 and vfat keep
            // their superblock.
            std::string zeros(65536, '\0');
            (void)!write(fd.get(), zeros.data(), zeros.size());
            fsync(fd.get());
        }
        printf("mount=%d ", VELMBootPartitionLock());
        printState("after");
    }, &log_);
    EXPECT_EQ(out, "mount=-1 after sem=1 flag=0\n");
    // This kernel has no vfat: ENODEV from the second try.
    EXPECT_TRUE(logged(log_, "failed to mount boot device /dev/velmboot2 /tmp/bootmnt (errno:19)"))
        << sandbox::allLines(log_);
}

// When the mount call is set through VELMBootMountCallSet, EBUSY from ext2 ends the attempt with
// -1, while EINVAL moves on to vfat, whose answer decides the result. The errno 22 line is logged
// only when both calls answer EINVAL. An ext2 success tries nothing else.
TEST_F(BootMountTest, Ext2AnswersThroughTheSeam)
{
    struct Case {
        int ext2Errno, vfatErrno, rc;
        const char *types;
        bool message;
    };
    const Case cases[] = {
        {EBUSY, 0, -1, "ext2", false},
        {EINVAL, 0, 0, "ext2 vfat", false},
        {EINVAL, EBUSY, -1, "ext2 vfat", false},
        {EINVAL, EINVAL, -1, "ext2 vfat", true},
        {0, 0, 0, "ext2", false},
    };
    for (const Case &c : cases) {
        std::string out = runPrinting(a_, [&c] {
            gExt2Errno = c.ext2Errno;
            gVfatErrno = c.vfatErrno;
            VELMBootMountCallSet(fakeMount);
            printf("rc=%d types=", VELMBootMount("/dev/velmboot1", "/tmp/esp"));
            for (const MountCall &m : gCalls) {
                printf("%s%s", &m == &gCalls.front() ? "" : " ", m.type.c_str());
                // A call with another device, another directory or flags other than MS_SILENT
                // alone is flagged in the output.
                if (m.device != "/dev/velmboot1" || m.dir != "/tmp/esp" || m.flags != MS_SILENT) {
                    printf("(bad call)");
                }
            }
            printf("\n");
        }, &log_);
        EXPECT_EQ(out, "rc=" + std::to_string(c.rc) + " types=" + c.types + "\n") << c.ext2Errno << " " << c.vfatErrno;
        EXPECT_EQ(logged(log_, "failed to mount boot device /dev/velmboot1 /tmp/esp (errno:22)"), c.message)
            << sandbox::allLines(log_);
    }
}

// Whatever another user left at a mount point's name is moved aside as it
// is, never entered nor deleted, and root mounts on its own directory.
TEST_F(BootMountTest, PlantedMountPointsAreMovedAside)
{
    a_.disk("velmboot1", 1024, {{"EFI/boot/grub.conf", "grub"}});
    // Each plant function puts one kind of foreign entry at the given path.
    struct Case {
        const char *what;
        void (*plant)(const char *path);
    };
    const Case cases[] = {
        {"link", [](const char *path) {
             mkdir("/tmp/elsewhere", 0777);
             // A link to a directory elsewhere: following it would mount on /tmp/elsewhere, and
             // the last printed line checks that this did not happen.
             symlink("/tmp/elsewhere", path);
         }},
        {"file", [](const char *path) { QARNCFd made(open(path, O_CREAT | O_WRONLY, 0666)); }},
        {"user dir", [](const char *path) {
             mkdir(path, 0777);
             std::string inside = std::string(path) + "/mine";
             QARNCFd made(open(inside.c_str(), O_CREAT | O_WRONLY, 0644));
             // Handed to uid 1000 after root made a file inside it.
             if (chown(path, 1000, 1000) != 0) {
                 printf("chown failed\n");
             }
         }},
        {"root dir others may write", [](const char *path) {
             mkdir(path, 0755);
             // chmod after mkdir, since the mode given to mkdir is reduced by the umask.
             chmod(path, 0777);
         }},
    };
    for (const Case &c : cases) {
        std::string out = runPrinting(a_, [&c] {
            mkdir("/boot", 0755);
            c.plant("/tmp/bootmnt");
            c.plant("/boot/efi");
            auto mine = [](const char *path) {
                struct stat st;
                // lstat, so a link at the name does not count; the entry must be a root-owned
                // directory without group or other write permission.
                return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
            };
            mountAndShow();
            printf("mine=%d,%d ", mine("/tmp/bootmnt"), mine("/boot/efi"));
            printState("end");
            // The planted entries are kept, moved beside the names.
            for (const char *pattern : {"/tmp/.foreign-bootmnt.", "/boot/.foreign-efi."}) {
                // For "/tmp/.foreign-bootmnt." this gives dir "/tmp" and prefix
                // ".foreign-bootmnt.", and every entry starting with the prefix is counted.
                std::string dir = std::string(pattern).substr(0, std::string(pattern).rfind('/'));
                std::string prefix = std::string(pattern).substr(dir.size() + 1);
                int found = 0;
                if (DIR *d = opendir(dir.c_str())) {
                    while (dirent *e = readdir(d)) {
                        found += strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0;
                    }
                    closedir(d);
                }
                printf("%s moved=%d\n", prefix.c_str(), found);
            }
            printf("elsewhere mounted=%d\n", VELMBootIsMounted("/tmp/elsewhere"));
            (void)!system("rm -rf /tmp/bootmnt /tmp/.foreign-* /tmp/elsewhere /boot/efi /boot/.foreign-*");
        }, &log_);
        EXPECT_EQ(out, "mount=0 file=1 unmount=0 mounted=0 esp=0 file=1 unmount=0 mounted=0 mine=1,1 end sem=1 flag=0\n"
                       ".foreign-bootmnt. moved=1\n.foreign-efi. moved=1\nelsewhere mounted=0\n")
            << c.what;
        EXPECT_TRUE(logged(log_, "foreign entry at /tmp/bootmnt moved aside to /tmp/.foreign-bootmnt."))
            << c.what << sandbox::allLines(log_);
        EXPECT_TRUE(logged(log_, "foreign entry at /boot/efi moved aside to /boot/.foreign-efi."))
            << c.what << sandbox::allLines(log_);
    }
}

// While root has a partition mounted, another user can neither read it nor
// make its working directory there (and so pin the mount); the root's mode
// is given back before the unmount.
TEST_F(BootMountTest, MountedRootIsRootsAlone)
{
    std::string out = runPrinting(a_, [] {
        // While mounted, these are the mode bits of the partition's own root directory.
        auto rootMode = [] {
            struct stat st;
            return stat("/tmp/bootmnt", &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0u;
        };
        VELMBootPartitionLock();
        printf("mounted mode=%03o ", rootMode());
        printf("user enters=%d\n", asUser([] { return chdir("/tmp/bootmnt") == 0 ? 0 : 1; }) == 0);
        VELMBootPartitionUnlock();
        // A plain remount shows the mode the partition's root was left with, 755 here.
        mount("/dev/velmboot2", "/tmp/bootmnt", "ext2", 0, nullptr);
        printf("after mode=%03o\n", rootMode());
        umount("/tmp/bootmnt");
    });
    EXPECT_EQ(out, "mounted mode=700 user enters=0\nafter mode=755\n");
}

// ---- busy unmounts ----

int gWaits = 0;
// Installed as the retry wait: it adds the milliseconds to gWaits instead of sleeping.
void countWait(int ms)
{
    gWaits += ms;
}

std::vector<std::string> gUmounts;
int gBusyFor = 0;       // EBUSY for this many plain unmounts
int gDetachErrno = 0;   // how a detach ends (0: done)

// Logs each call as its target plus " detach" for a lazy unmount and " follows" when
// UMOUNT_NOFOLLOW is missing. A detach ends with gDetachErrno, and a plain unmount answers EBUSY
// while the number of calls so far is at most gBusyFor.
int fakeUmount(const char *target, int flags)
{
    gUmounts.push_back(std::string(target) + ((flags & MNT_DETACH) != 0 ? " detach" : "") +
                       ((flags & UMOUNT_NOFOLLOW) != 0 ? "" : " follows"));
    // With gBusyFor 3, calls 1 to 3 get EBUSY and call 4 succeeds; a total wait of 300 ms for
    // three retries means 100 ms each.
    int e = (flags & MNT_DETACH) != 0 ? gDetachErrno : gUmounts.size() <= static_cast<size_t>(gBusyFor) ? EBUSY : 0;
    if (e == 0) {
        // The mount is still held open by the test: it goes as a busy one would.
        return umount2(target, flags | MNT_DETACH);
    }
    errno = e;
    return -1;
}

// A mount that stays busy is tried again for two seconds, then detached:
// the name is free and the lock given back.  Only a failed detach is a
// failed unmount.
TEST_F(BootMountTest, BusyUnmountIsRetriedThenDetached)
{
    struct Case {
        const char *what;
        bool realUmount;   // the system's umount, with a file held open inside
        int busyFor, detachErrno;
        const char *out;
        const char *line;
    };
    // With a file held open, the system umount stays busy until 2000 ms of retries pass and a
    // detach follows. With three EBUSY answers, the fourth plain call succeeds. A refused detach
    // leaves the mount and returns -1. In all three cases the lock is given back and the open file
    // stays readable.
    const Case cases[] = {
        {"file held open", true, 0, 0, "unmount=0 mounted=0 waited=2000 read=1 sem=1 flag=0\n",
         "/tmp/bootmnt still busy after 2000 ms: detached"},
        {"busy for a while", false, 3, 0, "unmount=0 mounted=0 waited=300 read=1 sem=1 flag=0\n"
                                          "umounts=/tmp/bootmnt,/tmp/bootmnt,/tmp/bootmnt,/tmp/bootmnt\n", nullptr},
        {"detach refused", false, 100, EPERM, "unmount=-1 mounted=1 waited=2000 read=1 sem=1 flag=0\n",
         "failed to umount /tmp/bootmnt (errno:1)"},
    };
    for (const Case &c : cases) {
        std::string out = runPrinting(a_, [&c] {
            VELMBootWaitSet(countWait);
            if (!c.realUmount) {
                gBusyFor = c.busyFor;
                gDetachErrno = c.detachErrno;
                VELMBootUmountCallSet(fakeUmount);
            }
            VELMBootPartitionLock();
            QARNCFd fd(open("/tmp/bootmnt/zImage", O_RDONLY));   // keeps the mount busy
            int rc = VELMBootPartitionUnlock();
            char buf[16] = "";
            int mounted = VELMBootIsMounted("/tmp/bootmnt");
            printf("unmount=%d mounted=%d waited=%d read=%d", rc, mounted, gWaits, read(fd.get(), buf, 6) == 6);
            printState("");
            if (c.busyFor == 3) {
                printf("umounts=");
                for (const std::string &u : gUmounts) {
                    printf("%s%s", &u == &gUmounts.front() ? "" : ",", u.c_str());
                }
                printf("\n");
            }
            // The descriptor is closed and any mount left over is removed before the next case.
            fd.reset();
            umount("/tmp/bootmnt");
        }, &log_);
        EXPECT_EQ(out, c.out) << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(log_, c.line)) << c.what << sandbox::allLines(log_);
        }
    }
}

// A dead holder's mount that will not go: nothing is mounted over it and
// the lock is free again.
TEST_F(BootMountTest, StaleMountThatWillNotGoRefusesTheMount)
{
    // A dead holder's mount that neither a plain unmount nor a detach removes makes
    // VELMBootPartitionLock return -1 with the lock released; afterwards the system umount removes
    // it.
    std::string out = runPrinting(a_, [] {
        VELMBootWaitSet(countWait);
        gBusyFor = 1000;
        gDetachErrno = EPERM;
        VELMBootUmountCallSet(fakeUmount);
        mkdir("/tmp/bootmnt", 0755);
        mount("/dev/velmboot2", "/tmp/bootmnt", "ext2", 0, nullptr);
        printf("mount=%d ", VELMBootPartitionLock());
        printState("after");
        // nullptr puts the system's umount back for the cleanup.
        VELMBootUmountCallSet(nullptr);
        umount("/tmp/bootmnt");
        printf("left=%d\n", VELMBootIsMounted("/tmp/bootmnt"));
    }, &log_);
    EXPECT_EQ(out, "mount=-1 after sem=1 flag=0\nleft=0\n");
    EXPECT_TRUE(logged(log_, "the mount on /tmp/bootmnt that a dead holder left cannot be removed"))
        << sandbox::allLines(log_);
}

// Only the exact value "yes" of ali_orx selects the sda devices, while "Yes" and "no" give the
// velmboot ones. Each image holds a name file with its own device name, which show prints from the
// mount point.
TEST(BootDevices, ByTheAliOrxSwitch)
{
    struct Case {
        const char *aliOrx;
        const char *boot, *factory, *esp;
    };
    const Case cases[] = {
        {"yes", "sda2", "sda1", "sda1"},
        {"Yes", "velmboot2", "velmboot1", "velmboot1"},
        {"no", "velmboot2", "velmboot1", "velmboot1"},
    };
    for (const Case &c : cases) {
        sandbox::Appliance a;
        a.kernelEntry("velm_install_flag", "0");
        a.systemInfo({{"ali_orx", c.aliOrx}});
        for (const char *name : {"sda1", "sda2", "velmboot1", "velmboot2"}) {
            a.disk(name, 512, {{"name", name}});
        }
        std::string out = runPrinting(a, [] {
            auto show = [](const char *dir) {
                printf("%s ", headOf((std::string(dir) + "/name").c_str(), 31).c_str());
            };
            VELMBootPartitionLock();
            show("/tmp/bootmnt");
            VELMBootPartitionUnlock();
            VELMFactoryPartitionLock();
            show("/tmp/bootmnt");
            VELMFactoryPartitionUnlock();
            VELMBootESPMount(1);
            show("/boot/efi");
            VELMBootESPMount(0);
            // With 1, VELMBootDeviceMount mounts the boot device at /tmp/bootmnt, the same one
            // VELMBootPartitionLock mounts.
            VELMBootDeviceMount(nullptr, 1);
            show("/tmp/bootmnt");
            VELMBootDeviceMount(nullptr, 0);
            printState("end");
        });
        EXPECT_EQ(out, std::string(c.boot) + " " + c.factory + " " + c.esp + " " + c.boot + " end sem=1 flag=0\n")
            << c.aliOrx;
    }
}

// ---- MTD geometry ----

unsigned long gRequest = 0;

// Notes the request and fills type, size and erase size only.
int fakeMtdIoctl(int, unsigned long request, void *arg)
{
    gRequest = request;
    auto *info = static_cast<MtdInfo *>(arg);
    info->type = 3;
    info->size = 0x400000;
    info->eraseSize = 0x10000;
    return 0;
}

// Sizes below 32 are refused, and a null device or one that cannot be opened fails. A working
// ioctl fills exactly 32 bytes: byte 32 keeps its fill, and flags, which the ioctl here never
// sets, reads 0.
TEST(BootMtd, RecordSizeAndDevice)
{
    sandbox::Appliance a;
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        VELMMTDIoctlSet(fakeMtdIoctl);
        unsigned char buf[40];
        // The 0xAA fill shows which bytes the call wrote.
        memset(buf, 0xAA, sizeof(buf));
        printf("31=%d ", VELMMTDGetDeviceInfo("/dev/zero", buf, 31));
        printf("null=%d ", VELMMTDGetDeviceInfo(nullptr, buf, 32));
        printf("absent=%d ", VELMMTDGetDeviceInfo("/dev/mtd9", buf, 32));
        int rc = VELMMTDGetDeviceInfo("/dev/zero", buf, 32);
        MtdInfo info;
        memcpy(&info, buf, sizeof(info));
        printf("32=%d request=%d type=%u erase=%#x flags=%u byte32=%#x\n", rc, gRequest == MEMGETINFO, info.type,
               info.eraseSize, info.flags, buf[32]);
        // Without the seam the system call answers: /dev/zero is no MTD device.
        VELMMTDIoctlSet(nullptr);
        printf("real=%d\n", VELMMTDGetDeviceInfo("/dev/zero", buf, 32));
    }, &log);
    EXPECT_EQ(out, "31=-1 null=-1 absent=-1 32=0 request=1 type=3 erase=0x10000 flags=0 byte32=0xaa\nreal=-1\n");
    EXPECT_TRUE(logged(log, "VELMMTDGetDeviceInfo(")) << sandbox::allLines(log);
    EXPECT_TRUE(logged(log, "parameter error")) << sandbox::allLines(log);
    EXPECT_TRUE(logged(log, "fail to open mtd device, errno = 2")) << sandbox::allLines(log);
    EXPECT_TRUE(logged(log, "fail to get mtd size, errno = ")) << sandbox::allLines(log);
}

}  // namespace
