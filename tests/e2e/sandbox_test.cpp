// The sandbox appliance itself: isolation from this machine, the pieces every
// other test relies on, and clean teardown.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using sandbox::Appliance;
using sandbox::RunResult;
using Lines = std::vector<std::string>;

// Reads a file of this machine, outside the appliance, whole and in binary. An absent or
// unreadable file reads as "", because nothing gets inserted into the stream; the teardown checks
// rely on that.
std::string hostFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// lstat does not follow a link, so a dangling symlink still counts as present.
bool hostExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Runs the script under /bin/sh -c inside the appliance, with "/" as the working directory and the
// time limit passed on to run.
RunResult sh(Appliance &a, const std::string &script, int timeout = 60)
{
    return a.run({"/bin/sh", "-c", script}, "/", timeout);
}

TEST(SandboxIsolation, HostFilesAreNotVisible)
{
    Appliance a;
    // Both paths must exist here, so that their absence inside the appliance shows isolation
    // rather than a missing file.
    ASSERT_TRUE(hostExists("/etc/passwd"));
    ASSERT_TRUE(hostExists(a.base()));
    // The final exit 0 keeps the failed tests from setting the status. Only the ls headers may
    // appear, since every directory must be empty, and no "passwd", "base" or "sys" line.
    RunResult r = sh(a, "ls -A /etc /tmp /var/log /run; test -e /etc/passwd && echo passwd; "
                        "test -e '" + a.base() + "' && echo base; test -e /proc/sys/kernel/osrelease && echo sys; exit 0");
    EXPECT_EQ(r.status, 0) << r.err;
    // ls sorts its operands, which is why /run comes before /tmp. Each empty directory gives a
    // header followed by a blank line, except the last.
    EXPECT_EQ(r.out, "/etc:\n\n/run:\n\n/tmp:\n\n/var/log:\n") << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(SandboxIsolation, RunsArePid1sChildrenInTheirOwnNamespace)
{
    Appliance a;
    // The lambda runs inside the appliance, and its return value becomes the run's status, checked
    // as 7 below.
    RunResult r = a.runFunction([] {
        int pids = 0;
        DIR *d = opendir("/proc");
        // Counts the /proc entries whose names start with a digit, which are the process ids
        // visible in the namespace. A failed opendir leaves d null and the loop never runs.
        while (dirent *e = d ? readdir(d) : nullptr) {
            pids += e->d_name[0] >= '0' && e->d_name[0] <= '9';
        }
        if (d) {
            closedir(d);
        }
        char host[64] = "";
        gethostname(host, sizeof(host));
        // A parent pid of 1 shows the function is a child of the namespace's init.
        printf("%d %d %s\n", getppid(), pids, host);
        return 7;
    });
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "1 2 appliance\n");   // the init and the function itself
}

TEST(SandboxIsolation, MountsStayInsideTheTestProcess)
{
    // Kept outside the inner scope so the checks after the Appliance's destructor can still name
    // its directory.
    std::string base;
    {
        Appliance a;
        base = a.base();
        a.volume("/volume1", 1024);
        a.disk("md0", 2048);
        RunResult r = a.runFunction([] {
            mkdir("/mnt", 0755);
            // This mount is made by the run, inside its own mount namespace. Status 1 if it fails.
            return mount("/dev/md0", "/mnt", "ext2", 0, nullptr) == 0 ? 0 : 1;
        });
        ASSERT_EQ(r.status, 0);
        std::string mine = hostFile("/proc/self/mountinfo");
        // The volume is mounted from the test process's side, so it shows in this process's
        // mountinfo while the run's /mnt does not.
        EXPECT_NE(mine.find(base + "/root/volume1"), std::string::npos);
        EXPECT_EQ(mine.find(base + "/root/mnt"), std::string::npos) << "a run's mount reached the test process";
        EXPECT_EQ(hostFile("/proc/1/mountinfo").find(base), std::string::npos) << "a mount reached this machine";
    }
    // After teardown the base directory is gone and no mount under it remains in this process.
    EXPECT_FALSE(hostExists(base));
    EXPECT_EQ(hostFile("/proc/self/mountinfo").find(base), std::string::npos);
}

TEST(SandboxFiles, PathsResolveInsideTheRoot)
{
    Appliance a;
    std::string passwd = hostFile("/etc/passwd");
    // The link's target is absolute. Writing through it must land in the appliance's /etc/passwd,
    // which shows the target resolves inside the root and not on this machine.
    a.symlink("/etc/passwd", "/tmp/link");
    a.writeFile("/tmp/link", "inside\n");
    EXPECT_EQ(a.readFile("/etc/passwd"), "inside\n");
    EXPECT_EQ(hostFile("/etc/passwd"), passwd);

    // Writing creates the missing folders /a and /a/b. The mode is then checked on the real file
    // through a.host.
    a.writeFile("/a/b/c", "x", 0600);
    struct stat st;
    ASSERT_EQ(stat(a.host("/a/b/c").c_str(), &st), 0);
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    a.remove("/a");
    EXPECT_FALSE(a.exists("/a"));
    EXPECT_TRUE(a.exists("/tmp/link"));
    // A path that does not exist reads as "".
    EXPECT_EQ(a.readFile("/no/such"), "");
}

TEST(SandboxFiles, IdentityFilesAndNetworkInstall)
{
    Appliance a;
    EXPECT_TRUE(a.exists("/initrd"));
    a.systemInfo({{"unique", "velm_x86_64_test"}, {"os_name", "ORX"}});
    a.systemInfo({{"unique", "velm_x86_64_other"}, {"supportraid", "yes"}});
    // The second call merges into the first. "unique" is replaced in its first position, the new
    // key is added last, and every value is written in double quotes.
    EXPECT_EQ(a.readFile("/etc/velminfo.conf"), "unique=\"velm_x86_64_other\"\nos_name=\"ORX\"\nsupportraid=\"yes\"\n");
    EXPECT_EQ(a.readFile("/etc.defaults/velminfo.conf"), a.readFile("/etc/velminfo.conf"));
    a.systemVersion({{"majorversion", "7"}, {"buildnumber", "100"}});
    EXPECT_EQ(a.readFile("/etc.defaults/VERSION"), "majorversion=\"7\"\nbuildnumber=\"100\"\n");
    a.networkInstall(true);
    // A network install removes /initrd, and turning it off brings it back.
    EXPECT_FALSE(a.exists("/initrd"));
    a.networkInstall(false);
    EXPECT_TRUE(a.exists("/initrd"));
}

TEST(SandboxKernelEntries, VisibleWritableAndKeptAcrossRuns)
{
    Appliance a;
    a.kernelEntry("velm_hw_version", "HW100\n");
    // One run reads a seeded entry and creates another by writing to it.
    RunResult r = sh(a, "cat /proc/sys/kernel/velm_hw_version; echo 1 > /proc/sys/kernel/velm_install_flag");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HW100\n");
    EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "1\n");
    r = sh(a, "cat /proc/sys/kernel/velm_install_flag");
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(a.readKernelEntry("absent"), "");
}

TEST(SandboxVolumes, StatfsShowsTheSizeToTheKilobyte)
{
    Appliance a;
    // The size is given in kilobytes.
    a.volume("/volume1", 10244);
    RunResult r = a.runFunction([] {
        struct statfs s;
        if (statfs("/volume1", &s) != 0) {
            return 1;
        }
        // Available blocks times block size, in kilobytes. Casting to long long before multiplying
        // keeps the product from overflowing a narrower field type.
        printf("%lld\n", static_cast<long long>(s.f_bavail) * s.f_bsize / 1024);
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "10244\n");
    a.writeFile("/volume1/f", std::string(5000, 'x'));   // two pages
    struct statfs s;
    ASSERT_EQ(statfs(a.host("/volume1").c_str(), &s), 0);
    // The 5000 bytes take two 4 KB pages, so 10244 - 8 = 10236 KB stay free.
    EXPECT_EQ(static_cast<long long>(s.f_bavail) * s.f_bsize / 1024, 10244 - 8);
    EXPECT_THROW(a.volume("/volume2", 1001), std::runtime_error);
}

TEST(SandboxDisks, BlockNodeHoldsTheImageAndRunsWriteThrough)
{
    Appliance a;
    a.disk("velmboot2", 4096, {{"zImage", "kernel"}, {"sub/rd.gz", "ramdisk"}});
    // Paths are relative to the disk's root and sorted. Folders such as "sub" are not listed
    // themselves.
    EXPECT_EQ(a.diskListFiles("velmboot2"), (Lines{"sub/rd.gz", "zImage"}));
    std::string loop = a.diskLoopDevice("velmboot2");
    // rfind with position 0 is a starts-with test: the disk is backed by a loop device.
    ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u);

    RunResult r = a.runFunction([] {
        struct stat st;
        // Status 1 if the node is missing or is not a block device.
        if (stat("/dev/velmboot2", &st) != 0 || !S_ISBLK(st.st_mode)) {
            return 1;
        }
        mkdir("/tmp/bootmnt", 0755);
        if (mount("/dev/velmboot2", "/tmp/bootmnt", "ext2", 0, nullptr) != 0) {
            return 2;
        }
        std::string text;
        std::getline(std::ifstream("/tmp/bootmnt/sub/rd.gz"), text);
        printf("%s\n", text.c_str());
        std::ofstream("/tmp/bootmnt/new") << "written";
        unlink("/tmp/bootmnt/zImage");
        // A link on the disk is listed, never followed out of the dump.
        symlink("/etc/hostname", "/tmp/bootmnt/sub/link");
        // Unmounting writes the changes through to the image. The listing checked afterwards
        // depends on it, and a failed unmount gives status 3.
        return umount("/tmp/bootmnt") == 0 ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ramdisk\n");
    EXPECT_EQ(a.diskListFiles("velmboot2"), (Lines{"new", "sub/link", "sub/rd.gz"}));
    EXPECT_EQ(a.diskReadFile("velmboot2", "new"), "written");
    std::map<std::string, std::string> files = a.diskFiles("velmboot2");
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files["new"], "written");
    EXPECT_EQ(files["sub/rd.gz"], "ramdisk");
    // A link's entry in diskFiles equals what diskReadFile gives for it, not the contents of
    // /etc/hostname.
    EXPECT_EQ(files["sub/link"], a.diskReadFile("velmboot2", "sub/link"));
    // The file removed in the run reads as "".
    EXPECT_EQ(a.diskReadFile("velmboot2", "zImage"), "");
}

TEST(SandboxDisks, LoopDevicesAreDetachedAtTeardown)
{
    std::string sys, base;
    {
        Appliance a;
        base = a.base();
        a.disk("md0", 2048);
        std::string loop = a.diskLoopDevice("md0");
        // substr(5) strips "/dev/", so "/dev/loop3" becomes "loop3". The sysfs backing_file names
        // the image under base.
        sys = "/sys/block/" + loop.substr(5) + "/loop/backing_file";
        EXPECT_NE(hostFile(sys).find(base), std::string::npos);
        // A failing test unwinds through the destructor as well.
        EXPECT_THROW(a.disk("md0", 2048), std::runtime_error);
    }
    // Absent, or already taken by a test running in parallel.
    EXPECT_EQ(hostFile(sys).find(base), std::string::npos);
}

// A copy of a disk as at a power cut holds what the filesystem on it synced
// and nothing that it still caches; made a disk, it needs only the replay
// of its journal.  A sync() of somebody else's on this machine may write
// the cached file out meanwhile: the device's counters tell, and the test
// writes another one.
TEST(SandboxDisks, APowerCutCopyHoldsWhatWasSyncedAndNothingCached)
{
    Appliance a;
    // An ext4 disk, so its journal can be replayed when the cut image is made into a disk again.
    a.disk("vol", 8192, {}, Appliance::DiskFs::Ext4);
    a.volumeOnDisk("/volume1", "vol");
    a.writeFile("/volume1/synced", "on the disk");
    int fd = open(a.host("/volume1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // syncfs on the volume writes the first file out to the disk before any cut is made.
    EXPECT_EQ(syncfs(fd), 0);
    close(fd);
    // The device's I/O counters in sysfs. Identical text before and after an attempt means nothing
    // reached the disk in between.
    const std::string counters = "/sys/block/" + a.diskLoopDevice("vol").substr(5) + "/stat";
    const std::string cut = a.base() + "/cut.img";
    bool untouched = false;
    std::string cached;
    // Up to 10 attempts. Each one writes a new file "cachedN", so a file flushed by somebody
    // else's sync is never counted as cached.
    for (int attempt = 0; attempt < 10 && !untouched; ++attempt) {
        const std::string before = hostFile(counters);
        cached = "/volume1/cached" + std::to_string(attempt);
        a.writeFile(cached, "in the cache");
        a.diskImagesAsAtPowerCut({{"vol", cut}});
        untouched = hostFile(counters) == before;
    }
    ASSERT_TRUE(untouched) << "the disk was written at each attempt";
    // Through the mounted volume, the cached file can still be read, served from the cache.
    EXPECT_EQ(a.readFile(cached), "in the cache");
    a.diskFromImage("cut", cut);
    // e2fsck -p replays the journal. Only status 0 is accepted.
    RunResult replay = a.run({"/sbin/e2fsck", "-p", "/dev/cut"});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    // The files of the attempts before it were written while the disk was
    // written: those may be there, whole or in part, never the last one.
    std::map<std::string, std::string> files = a.diskFiles("cut");
    // The name after the last '/', such as "cached3" for "/volume1/cached3".
    const std::string last = cached.substr(cached.rfind('/') + 1);
    EXPECT_EQ(files.count(last), 0u) << last;
    // Drops the files of earlier attempts: same prefix, same length and sorting below the last.
    // With one-digit attempts, that is "cached0" to "cached2" when the last is "cached3".
    std::erase_if(files, [&last](const auto &f) {
        return f.first.starts_with("cached") && f.first < last && f.first.size() == last.size();
    });
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"synced", "on the disk"}}));
}

// One file written whole and synced with fsync (the file and its
// folder), and the run's mark after it; "" when all went well, or what
// failed.
int writeFileSynced(const char *path, const char *text, bool sync)
{
    // O_EXCL makes the open fail if the file already exists, so each path can be written only
    // once.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    size_t n = strlen(text);
    // Short-circuiting writes only when the open succeeded, and calls fsync only when sync is set.
    bool ok = fd >= 0 && write(fd, text, n) == static_cast<ssize_t>(n) && (!sync || fsync(fd) == 0);
    if (fd >= 0) {
        // The file is closed whenever it was opened, and a failed close fails the whole call too.
        ok = close(fd) == 0 && ok;
    }
    // The folder opened and synced is always /mnt, so path must lie directly in /mnt. The folder
    // must open even when sync is off.
    int dir = open("/mnt", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && (!sync || fsync(dir) == 0);
    if (dir >= 0) {
        close(dir);
    }
    return ok ? 0 : 1;
}

int markRecording(const char *text)
{
    // Without O_CREAT, the marks file must already exist. Each mark truncates it and replaces what
    // it held.
    int fd = open(Appliance::kRecordingMarks, O_WRONLY | O_TRUNC | O_CLOEXEC);
    size_t n = strlen(text);
    bool ok = fd >= 0 && write(fd, text, n) == static_cast<ssize_t>(n);
    return fd >= 0 && close(fd) == 0 && ok ? 0 : 1;
}

// The files on a disk of a crash state, made a disk of the appliance.
std::map<std::string, std::string> stateFiles(Appliance &a, const sandbox::Recording &rec,
                                              const sandbox::CrashState &s, const std::string &name)
{
    // The image lies in the base directory under name. Callers pass a different name on each call,
    // so each state becomes its own disk.
    const std::string image = a.base() + "/" + name + ".state";
    sandbox::crashStateImages(rec, s, {{"rec", image}});
    a.diskFromImage(name, image);
    return a.diskFiles(name);
}

// On an ext2 disk of the recorder, fsync of a file and its folder is a
// flush of the disk: the file is in every state cut after it, whatever the
// disk's cache lost.  A file written after that flush (its blocks go to the
// disk when the filesystem is unmounted) is absent from the state cut
// before its writes, present in the state with every write, and lost in
// part in a state that drops some of what the disk took since the flush.
TEST(SandboxRecorder, AFlushMakesWritesDurableAndLaterOnesMayBeLost)
{
    Appliance a;
    // The final true makes this a disk the recorder records.
    a.disk("rec", 2048, {}, Appliance::DiskFs::Ext2, true);
    a.recordingStart();
    RunResult r = a.runFunction([] {
        mkdir("/mnt", 0755);
        if (mount("/dev/rec", "/mnt", "ext2", 0, nullptr) != 0) {
            return 1;
        }
        // Bitwise | rather than || so all three steps run, whatever the earlier ones returned. Any
        // failure sets rc.
        int rc = writeFileSynced("/mnt/synced", "on the disk", true) | markRecording("synced") |
                 writeFileSynced("/mnt/late", "in the cache", false);
        // Status 2 if the unmount fails, 3 if any write failed, otherwise the result of the last
        // mark, 0 or 1.
        return umount("/mnt") != 0 ? 2 : rc != 0 ? 3 : markRecording("unmounted");
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const sandbox::Recording rec = a.recording();
    const size_t synced = rec.writesBeforeMark("synced");
    const size_t unmounted = rec.writesBeforeMark("unmounted");
    ASSERT_EQ(rec.start.count("rec"), 1u);
    // flushedAt ends as the write count at the last flush that came with no more than `synced`
    // writes before it, the flush made by the fsyncs.
    size_t flushedAt = 0, writes = 0;
    for (const sandbox::Recording::Event &e : rec.events) {
        writes += e.kind == sandbox::Recording::Event::Write;
        if (e.kind == sandbox::Recording::Event::Flush && writes <= synced) {
            flushedAt = writes;
        }
    }
    ASSERT_GT(flushedAt, 0u) << "no flush before the mark";
    ASSERT_GT(unmounted, synced) << "no write after the last flush";
    // No write is recorded after the unmount.
    EXPECT_EQ(rec.writes(), unmounted);

    const std::vector<sandbox::CrashState> prefixes = sandbox::crashStates(rec, {});
    // The default choice gives one prefix for each write count from 0 to unmounted, so there are
    // unmounted + 1 states.
    ASSERT_EQ(prefixes.size(), unmounted + 1);
    const std::map<std::string, std::string> beforeLate = stateFiles(a, rec, prefixes[synced], "before");
    EXPECT_EQ(beforeLate, (std::map<std::string, std::string>{{"synced", "on the disk"}})) << prefixes[synced].description;
    EXPECT_EQ(stateFiles(a, rec, prefixes.back(), "all"),
              (std::map<std::string, std::string>{{"late", "in the cache"}, {"synced", "on the disk"}}))
        << prefixes.back().description;
    // The state with none of the recorded writes holds no files.
    EXPECT_EQ(stateFiles(a, rec, prefixes[0], "none"), (std::map<std::string, std::string>{}));

    sandbox::CrashStateChoice subsets;
    // Random subsets only, taken from epochs after the mark: four per epoch, with seed 7.
    subsets.from = synced + 1;
    subsets.prefixes = false;
    subsets.subsetsPerEpoch = 4;
    subsets.seed = 7;
    const std::vector<sandbox::CrashState> random = sandbox::crashStates(rec, subsets);
    ASSERT_GE(random.size(), 4u) << "no epoch after the flush";
    bool lateLost = false;
    for (size_t i = 0; i < random.size(); ++i) {
        const sandbox::CrashState &s = random[i];
        ASSERT_FALSE(s.lost.empty()) << s.description;
        // Every write a state drops comes after the flush and no later than the state's cut, so
        // the synced file always survives.
        EXPECT_GT(s.lost.front(), flushedAt) << s.description;
        EXPECT_LE(s.lost.back(), s.cut) << s.description;
        const std::map<std::string, std::string> files = stateFiles(a, rec, s, "random" + std::to_string(i));
        EXPECT_EQ(files.at("synced"), "on the disk") << s.description;
        // The late file counts as lost when it is missing or its text is not whole.
        lateLost = lateLost || files.count("late") == 0 || files.at("late") != "in the cache";
    }
    EXPECT_TRUE(lateLost) << "no state lost a part of the late file";
    // The same choice and seed must give the same states again.
    EXPECT_EQ(sandbox::crashStates(rec, subsets)[2].description, random[2].description) << "not reproducible";
}

// The recorder's program ends and its mount goes with the appliance, also
// when the test fails with a volume on a recorded disk still mounted.
TEST(SandboxRecorder, TeardownLeavesNoMountAndNoRecorder)
{
    std::string base;
    // The throw unwinds through the Appliance's destructor with the recorded volume still mounted,
    // which is the case under test.
    try {
        Appliance a;
        base = a.base();
        a.disk("vol", 8192, {}, Appliance::DiskFs::Ext4, true);
        a.volumeOnDisk("/volume1", "vol");
        a.recordingStart();
        a.writeFile("/volume1/file", "data");
        EXPECT_NE(hostFile("/proc/self/mountinfo").find(base + "/recorder"), std::string::npos);
        throw std::runtime_error("the test fails here");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(hostFile("/proc/self/mountinfo").find(base), std::string::npos);
    EXPECT_EQ(hostFile("/proc/1/mountinfo").find(base), std::string::npos) << "a mount reached this machine";
    EXPECT_FALSE(hostExists(base));
    DIR *proc = opendir("/proc");
    ASSERT_NE(proc, nullptr);
    while (dirent *e = readdir(proc)) {
        // Process directories are the numeric names. No pid starts with 0, so the test can start
        // from '1'.
        if (e->d_name[0] >= '1' && e->d_name[0] <= '9') {
            std::string cmdline = hostFile(std::string("/proc/") + e->d_name + "/cmdline");
            EXPECT_EQ(cmdline.find(base), std::string::npos) << "process " << e->d_name << " is left";
        }
    }
    closedir(proc);
}

TEST(SandboxFakes, RecordArgumentsPrintAndExit)
{
    Appliance a;
    a.fakeTool("/usr/velm/bin/velmpkg", "listed\n", 3);
    a.fakeTool("/sbin/insmod");
    a.fakeToolScript("/usr/bin/cksum", "[ \"$1\" = -o ] && echo \"$2 42 $3\"");
    // Faking /sbin/insmod also makes /usr/sbin/insmod present in the appliance.
    EXPECT_TRUE(a.exists("/usr/sbin/insmod"));
    EXPECT_FALSE(hostExists("/usr/velm")) << "a fake reached this machine's /usr";

    RunResult r = sh(a, "/usr/velm/bin/velmpkg list 'a b'; echo $?; /sbin/insmod; cksum -o 3 /f");
    EXPECT_EQ(r.status, 0) << r.err;
    // Each fake's output in turn: "listed", then the 3 left in $? by velmpkg, nothing from insmod,
    // and cksum's line.
    EXPECT_EQ(r.out, "listed\n3\n3 42 /f\n");
    // Arguments are recorded joined by spaces, so 'a b' reads the same as two arguments.
    EXPECT_EQ(a.toolCalls("/usr/velm/bin/velmpkg"), (Lines{"list a b"}));
    // A call without arguments is recorded as one empty line, and a tool never faked has none.
    EXPECT_EQ(a.toolCalls("/sbin/insmod"), (Lines{""}));
    EXPECT_EQ(a.toolCalls("/usr/bin/cksum"), (Lines{"-o 3 /f"}));
    EXPECT_TRUE(a.toolCalls("/usr/bin/other").empty());
}

TEST(SandboxSyslog, MessagesAreCapturedWithoutPrefix)
{
    Appliance a;
    RunResult r = a.runFunction([] {
        syslog(LOG_ERR, "plain %d", 1);
        openlog("tagged", LOG_PID, LOG_AUTH);
        syslog(LOG_WARNING, "with pid: and colon");
        syslog(LOG_ERR, "trailing newline \n");
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    // r.syslog holds only the message text, trailing newline included. The raw lines keep the
    // header.
    EXPECT_EQ(r.syslog, (Lines{"plain 1", "with pid: and colon", "trailing newline \n"}));
    ASSERT_EQ(r.syslogRaw.size(), 3u);
    // Before openlog the facility is LOG_USER (8); with LOG_ERR (3) the priority is <11>.
    EXPECT_EQ(r.syslogRaw[0].rfind("<11>", 0), 0u) << r.syslogRaw[0];
    // The tag carries pid 2, the function's pid in the run's namespace.
    EXPECT_NE(r.syslogRaw[1].find(" tagged[2]: with pid"), std::string::npos) << r.syslogRaw[1];
}

TEST(SandboxRuns, TimeLimitKillsTheRun)
{
    Appliance a;
    auto start = std::chrono::steady_clock::now();
    // The sleep in the background means the kill has to reach the whole run, not only the shell,
    // within the limit of 1.
    RunResult r = sh(a, "sleep 1000 & sleep 1000", 1);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(r.timedOut);
    // A killed run reports status -1 together with the signal, and timedOut is set.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(seconds.count(), 10);

    // A normal exit gives its code as the status, with signal 0.
    r = sh(a, "exit 4");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.signal, 0);
}

TEST(SandboxRuns, OutputsWorkingDirectoryAndMissingProgram)
{
    Appliance a;
    a.makeDir("/volume1/upd@te");
    // kill -TERM $$ makes the shell kill itself, which reports status -1 and SIGTERM. The '@' in
    // the folder name must survive as the working directory.
    RunResult r = a.run({"/bin/sh", "-c", "pwd; echo err >&2; kill -TERM $$"}, "/volume1/upd@te");
    EXPECT_EQ(r.out, "/volume1/upd@te\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);

    // A missing program gives 127 and an error naming it, while a missing working directory throws
    // instead.
    r = a.run({"/no/such/program"});
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("/no/such/program"), std::string::npos);
    EXPECT_THROW(a.run({"/bin/true"}, "/no/such/dir"), std::runtime_error);
}

}  // namespace
