// The analysis of the update run, end to end: `updater -v /volume1` in a
// sandbox appliance whose system and patch the test declares.
#include "sandbox.h"
#include "patch_paths.h"
#include "rig_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::kPatchDir;
using e2e::kUnique;

using sandbox::KeyValues;
using sandbox::allLines;
using sandbox::hasLine;

// The analysis passed: the run goes on to the boot images, and this
// appliance has no boot disk, so it stops there (21, stage A).
constexpr int kPassed = 21;



class Analysis : public ::testing::Test {
protected:
    sandbox::Appliance app;

    void SetUp() override
    {
        app.install(UPDATER_BINARY, std::string(kPatchDir) + "/updater");
        app.makeDir("/volume1");   // the volume that -v names must be there
        system({{"unique", kUnique}, {"os_name", "ORX"}}, {{"majorversion", "7"}, {"minorversion", "1"},
                                                            {"buildphase", "0"}, {"productversion", "7.1"},
                                                            {"buildnumber", "7400"}});
        patch({{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
               {"productversion", "7.2"}, {"buildnumber", "7500"}, {"extractsize", "204800"},
               {"packageextractsize", "1024"}, {"indexdbextractsize", "10"}, {"velmhdpackimgextractsize", "10"}});
        systemPartitionSectors(4980480);   // about 2.4 GB
    }

    void system(const KeyValues &info, const KeyValues &version)
    {
        app.systemInfo(info);
        app.systemVersion(version);
    }
    void patch(const KeyValues &version) { app.keyValueFile(std::string(kPatchDir) + "/VERSION", version); }

    // The partition tool answers for /dev/sata1: partition 1 (system) with
    // the given size, partition 3 starting low (not resizable).
    void systemPartitionSectors(long long sectors)
    {
        app.fakeToolScript("/usr/sbin/sfdisk", e2e::rigScript("sfdisk.sh", {{"sectors", std::to_string(sectors)}}));
    }

    sandbox::RunResult update(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> argv{std::string(kPatchDir) + "/updater", "-v", "/volume1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return app.run(argv, "/");
    }

    std::string message() { return app.readFile("/tmp/update.message"); }
};

TEST_F(Analysis, VersionRules)
{
    struct Case {
        const char *major, *minor, *build;
        int status;
        const char *reason;   // "extramsg" or nullptr
    } cases[] = {
        {"2", "0", "7000", 20, "Please upgrade to ORX 2.1 first."},
        {"2", "1", "7000", 20, "Please upgrade to ORX 4.3 first."},
        {"4", "2", "7000", 20, "Please upgrade to ORX 4.3 first."},
        {"4", "3", "7000", 20, "Please upgrade to ORX 5.0 first."},
        {"4", "99", "7000", 20, "Please upgrade to ORX 5.0 first."},
        {"5", "0", "5564", 20, "Please upgrade to ORX 5.2-5565 first."},
        {"5", "0", "5565", 20, "Please upgrade to ORX 6.0-7321 first."},
        {"7", "0", "7320", 20, "Please upgrade to ORX 6.0-7321 first."},
        {"7", "0", "7321", kPassed, nullptr},
        {"1", "9", "7400", 13, nullptr},
        {"7", "1", "7500", 10, nullptr},   // the same build as the patch
        {"7", "1", "7600", 10, nullptr},
    };
    for (const auto &c : cases) {
        app.remove("/tmp/update.message");
        system({{"unique", kUnique}}, {{"majorversion", c.major}, {"minorversion", c.minor}, {"buildphase", "0"},
                                       {"productversion", "7.1"}, {"buildnumber", c.build}});
        auto r = update();
        std::string what = std::string(c.major) + "." + c.minor + "-" + c.build;
        EXPECT_EQ(r.status, c.status) << what << "\n" << allLines(r.syslog);
        EXPECT_EQ(message(), c.reason ? std::string("extramsg=\"") + c.reason + "\"\n" : "") << what;
        EXPECT_EQ(app.readFile("/tmp/update.progress"), "A:-" + std::to_string(c.status) + ":      ") << what;
    }
}

// A reason that cannot be written is logged with the error record right
// after the writer's name, and the refusal stands.
// A failed run looks at the system's build number before its last line:
// only one build needs the package services' setting reset.
TEST_F(Analysis, FailedRunLooksAtTheBuildNumber)
{
    struct Case {
        KeyValues version;
        int status;
        const char *line;
    } cases[] = {
        {{{"majorversion", "7"}, {"minorversion", "0"}, {"buildphase", "0"}, {"buildnumber", "7000"}}, 20,
         R"(^updater_run\.cpp:\d+ No need to reset reason for v\.7000 $)"},
        {{{"majorversion", "7"}, {"minorversion", "0"}, {"buildphase", "0"}}, 6,
         R"(^updater_run\.cpp:\d+ Failed to get build number \[0x2000 \S+:\d+\]$)"},
    };
    for (const auto &c : cases) {
        app.keyValueFile("/etc.defaults/VERSION", c.version);
        auto r = update();
        EXPECT_EQ(r.status, c.status) << allLines(r.syslog);
        std::regex line(c.line), last("Failed to accomplish the update! \\(errno = " + std::to_string(c.status));
        auto at = [&r](const std::regex &re) {
            for (size_t i = 0; i < r.syslog.size(); ++i) {
                if (std::regex_search(r.syslog[i], re)) {
                    return static_cast<long>(i);
                }
            }
            return -1L;
        };
        EXPECT_GE(at(line), 0) << c.line << "\n" << allLines(r.syslog);
        EXPECT_GT(at(last), at(line)) << allLines(r.syslog);
    }
}

// A program path too long to keep whole must not be cut back to one of its
// parent directories: that would be another patch.
TEST_F(Analysis, OverlongProgramPathIsNotCut)
{
    std::string parent = "/" + std::string(120, 'a') + "/" + std::string(120, 'b');
    std::string program = parent + "/" + std::string(30, 'c') + "/updater";   // 281 characters
    app.install(UPDATER_BINARY, program);
    app.keyValueFile(parent + "/VERSION", {{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"},
                                           {"buildphase", "0"}, {"buildnumber", "7500"}, {"extractsize", "1"},
                                           {"packageextractsize", "1"}, {"indexdbextractsize", "1"},
                                           {"velmhdpackimgextractsize", "1"}});
    auto r = app.run({program, "-v", "/volume1"}, "/");
    EXPECT_EQ(r.status, 3) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(fail to chdir, errno = 36, File name too long)")) << allLines(r.syslog);
}

TEST_F(Analysis, PatchVersionFileMustBeARegularReadableFile)
{
    std::string version = std::string(kPatchDir) + "/VERSION";
    struct Case {
        const char *what;
        std::function<void()> arrange;
        int status;
    } cases[] = {
        {"directory", [&] { app.remove(version); app.makeDir(version); }, 7},
        {"empty", [&] { app.writeFile(version, ""); }, 7},
        {"mode 0200", [&] { app.writeFile(version, "unique=\"x\"\n", 0200); }, 7},
        {"missing", [&] { app.remove(version); }, 7},
        {"no unique", [&] { patch({{"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
                                   {"buildnumber", "7500"}}); }, 9},
        {"no extract size", [&] { patch({{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"},
                                         {"buildphase", "0"}, {"buildnumber", "7500"}}); }, 7},
        {"other model", [&] { patch({{"unique", "orx_x86_64_other"}, {"majorversion", "7"}, {"minorversion", "2"},
                                     {"buildphase", "0"}, {"buildnumber", "7500"}, {"extractsize", "1"},
                                     {"packageextractsize", "1"}, {"indexdbextractsize", "1"},
                                     {"velmhdpackimgextractsize", "1"}}); }, 12},
    };
    for (const auto &c : cases) {
        app.remove(version);
        c.arrange();
        auto r = update();
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << allLines(r.syslog);
    }
}

// The reader takes at most 128 characters of "unique"; a longer one does not
// fit and counts as missing.
TEST_F(Analysis, OverlongUniqueIsMissing)
{
    std::string longUnique(129, 'u');
    patch({{"unique", longUnique}, {"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
           {"buildnumber", "7500"}, {"extractsize", "1"}, {"packageextractsize", "1"}, {"indexdbextractsize", "1"},
           {"velmhdpackimgextractsize", "1"}});
    EXPECT_EQ(update().status, 9);

    app.systemInfo({{"unique", longUnique}});
    patch({{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
           {"buildnumber", "7500"}, {"extractsize", "1"}, {"packageextractsize", "1"}, {"indexdbextractsize", "1"},
           {"velmhdpackimgextractsize", "1"}});
    auto r = update();
    EXPECT_EQ(r.status, 8);
    EXPECT_TRUE(hasLine(r.syslog, R"(fail to read company in ///etc\.defaults/velminfo\.conf)")) << allLines(r.syslog);
}

// Keys of the system that must hold a value: written empty ("") they are
// as good as missing, also for the model check of a small update.
TEST_F(Analysis, EmptyValuesCountAsMissing)
{
    const KeyValues version{{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                            {"buildnumber", "7400"}};
    struct Case {
        const char *what;
        KeyValues info, version, patchUnique;
        std::vector<std::string> args;
        int status;
        const char *line;
    } cases[] = {
        {"empty system unique", {{"unique", ""}}, version, {{"unique", ""}}, {}, 8, "fail to read company in"},
        {"empty major version", {{"unique", kUnique}},
         {{"majorversion", ""}, {"minorversion", "1"}, {"buildphase", "0"}, {"buildnumber", "7400"}},
         {{"unique", kUnique}}, {}, 6, "fail to read major version in"},
        {"empty build phase", {{"unique", kUnique}},
         {{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", ""}, {"buildnumber", "7400"}},
         {{"unique", kUnique}}, {}, 6, "fail to read buildphase in"},
        {"small update, empty uniques", {{"unique", ""}}, version, {{"unique", ""}}, {"-r", "/volume1"}, 12,
         "fail to analyze smallupdate Unique"},
        {"small update, empty patch unique", {{"unique", kUnique}}, version, {{"unique", ""}}, {"-r", "/volume1"},
         12, "Fail to Read Patch Unique"},
    };
    for (const auto &c : cases) {
        app.keyValueFile("/etc.defaults/velminfo.conf", c.info);
        app.keyValueFile("/etc.defaults/VERSION", c.version);
        KeyValues p = c.patchUnique;
        p.insert(p.end(), {{"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
                           {"buildnumber", "7500"}, {"extractsize", "1"}, {"packageextractsize", "1"},
                           {"indexdbextractsize", "1"}, {"velmhdpackimgextractsize", "1"}});
        patch(p);
        auto r = update(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << allLines(r.syslog);
        EXPECT_TRUE(hasLine(r.syslog, c.line)) << c.what << "\n" << allLines(r.syslog);
    }
}

TEST_F(Analysis, SystemPartitionTooSmall)
{
    // 204800 KB extracted + 10240 KB spare = 215040 KB = 430080 sectors.
    systemPartitionSectors(430078);
    auto r = update();
    EXPECT_EQ(r.status, 16) << allLines(r.syslog);
    EXPECT_EQ(message(), "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all "
                         "files and restore to factory default.\"\n");
    EXPECT_TRUE(hasLine(r.syslog, R"(System Partition is not sufficient\. \(215039 < 215040\))"));
    EXPECT_EQ(app.toolCalls("/usr/sbin/sfdisk").front(), "-l -uS -N1 /dev/sata1");

    systemPartitionSectors(430080);
    app.remove("/tmp/update.message");
    EXPECT_EQ(update().status, kPassed);
}

TEST_F(Analysis, SystemPartitionOnRaidIsMeasuredOnTheDevice)
{
    app.systemInfo({{"supportraid", "yes"}});
    app.disk("md0", 200 * 1024);   // 204800 KB < 215040 KB
    auto r = update();
    EXPECT_EQ(r.status, 16) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(System Partition is not sufficient\. \(204800 < 215040\))"));
    EXPECT_TRUE(app.toolCalls("/usr/sbin/sfdisk").empty());
}

TEST_F(Analysis, UpgradeLineInTheUpdateLog)
{
    ASSERT_EQ(update().status, kPassed);
    EXPECT_NE(app.readFile("/var/log/velmupdate.log").find("\tUpgrade from version 7.1.7400 to version 7.2.7500\n"),
              std::string::npos);

    app.remove("/var/log/velmupdate.log");
    app.keyValueFile("/etc.defaults/VERSION",
                     {{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "3"}, {"buildnumber", "7400"}});
    ASSERT_EQ(update().status, kPassed);
    EXPECT_NE(app.readFile("/var/log/velmupdate.log").find("\tUpgrade from version 7.1.3.7400 to version 7.2.7500\n"),
              std::string::npos);
}

// A size that is negative or no number would pass the space checks (or
// count as nothing): it is as good as missing.
// The table of bad sizes is a unit test of the patch information; here one
// of them ends a run.
TEST_F(Analysis, NegativeOrNonNumericSizeIsMissing)
{
    patch({{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
           {"buildnumber", "7500"}, {"extractsize", "1"}, {"packageextractsize", "-1"},
           {"indexdbextractsize", "1"}, {"velmhdpackimgextractsize", "1"}});
    auto r = update();
    EXPECT_EQ(r.status, 7) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_analyze\.cpp:\d+ Fail to get package size$)")) << allLines(r.syslog);
}

// Things that can stand at the update log's name.  The run (refused: an
// intermediate release is needed first) writes it; it must neither hang nor
// write through what was planted, and the file planted on stays as it was.
TEST_F(Analysis, PlantedUpdateLogIsNeverWrittenThrough)
{
    enum Plant { OtherUsersLink, RootsLink, HardLink, Fifo, Device };
    const struct {
        const char *name;
        Plant plant;
    } plants[] = {
        {"link owned by another user", OtherUsersLink}, {"link owned by root", RootsLink},
        {"hard link", HardLink}, {"FIFO", Fifo}, {"device node", Device},
    };
    const char *paths[] = {"/var/log/velmupdate.log"};
    const std::string precious = "precious=\"root's own\"\n";
    system({{"unique", kUnique}}, {{"majorversion", "7"}, {"minorversion", "0"}, {"buildphase", "0"},
                                   {"buildnumber", "7000"}});
    for (const char *path : paths) {
        for (const auto &p : plants) {
            std::string what = std::string(path) + ", " + p.name;
            for (const char *other : paths) {
                app.remove(other);
            }
            app.writeFile("/tmp/victim", precious, 04755);
            std::string at = app.host(path);
            switch (p.plant) {
            case OtherUsersLink:
                app.symlink("/tmp/victim", path);
                ASSERT_EQ(lchown(at.c_str(), 1234, 1234), 0);
                break;
            case RootsLink:
                app.symlink("/tmp/victim", path);
                break;
            case HardLink:
                ASSERT_EQ(link(app.host("/tmp/victim").c_str(), at.c_str()), 0);
                break;
            case Fifo:
                ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
                break;
            case Device:
                ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                break;
            }
            std::vector<std::string> argv{std::string(kPatchDir) + "/updater", "-v", "/volume1"};
            auto r = app.run(argv, "/", 20);
            EXPECT_FALSE(r.timedOut) << what;
            EXPECT_EQ(r.status, 20) << what << "\n" << allLines(r.syslog);
            EXPECT_EQ(app.readFile("/tmp/victim"), precious) << what;
            struct stat st;
            ASSERT_EQ(stat(app.host("/tmp/victim").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 04755u) << what;
            ASSERT_EQ(lstat(at.c_str(), &st), 0) << what;
            EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_nlink == 1) << what << ": still as planted";
            // Nothing of the set-user-id file was copied anywhere.
            struct stat victim;
            ASSERT_EQ(stat(app.host("/tmp/victim").c_str(), &victim), 0);
            for (const char *dir : {"/tmp", "/var/log"}) {
                std::string listing;
                for (const auto &e : std::filesystem::directory_iterator(app.host(dir))) {
                    struct stat es;
                    if (lstat(e.path().c_str(), &es) == 0 && (es.st_mode & 06000) != 0 &&
                        es.st_ino != victim.st_ino) {
                        listing += e.path().string() + " ";
                    }
                }
                EXPECT_EQ(listing, "") << what;
            }
        }
    }
}

// What another user can leave at the report files' names in /tmp, with
// and without his holding its lock: the refused run (an intermediate release
// first) leaves root's own file at each name, with one link and mode 0644,
// holding the run's own last value; what he left is never written into or
// through, and his directory stays whole, moved aside.
TEST_F(Analysis, ReportFilesInTmpAreRootsOwnAfterTheRun)
{
    enum Plant { UsersFile, UsersLink, HardLink, Fifo, UsersDirectory, RootsOwn };
    const struct {
        const char *name;
        Plant plant;
    } plants[] = {
        {"another user's file", UsersFile}, {"another user's link", UsersLink},
        {"hard link to a root file", HardLink}, {"FIFO", Fifo},
        {"another user's directory", UsersDirectory}, {"root's own file", RootsOwn},
    };
    const struct {
        const char *path;
        std::string old, last;   // root's own earlier text, and the run's
    } names[] = {
        {"/tmp/update.progress", "R:100:      ", "A:-20:      "},
        {"/tmp/update.message", "extramsg=\"older\"\n", "extramsg=\"Please upgrade to ORX 6.0-7321 first.\"\n"},
    };
    const std::string precious = "extramsg=\"user's\"\nmore=\"keys\"\n";
    system({{"unique", kUnique}}, {{"majorversion", "7"}, {"minorversion", "0"}, {"buildphase", "0"},
                                   {"buildnumber", "7000"}});
    for (const auto &n : names) {
        for (const auto &p : plants) {
            for (bool held : {false, true}) {
                std::string what = std::string(n.path) + ", " + p.name + (held ? ", its lock held" : "");
                for (const auto &e : std::filesystem::directory_iterator(app.host("/tmp"))) {
                    app.remove("/tmp/" + e.path().filename().string());
                }
                app.writeFile("/etc/victim", precious, 04755);
                const std::string at = app.host(n.path);
                switch (p.plant) {
                case UsersFile:
                    app.writeFile(n.path, precious, 0666);
                    ASSERT_EQ(chown(at.c_str(), 1000, 1000), 0);
                    break;
                case UsersLink:
                    app.symlink("/etc/victim", n.path);
                    ASSERT_EQ(lchown(at.c_str(), 1000, 1000), 0);
                    break;
                case HardLink:
                    ASSERT_EQ(link(app.host("/etc/victim").c_str(), at.c_str()), 0);
                    break;
                case Fifo:
                    ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
                    break;
                case UsersDirectory:
                    app.writeFile(std::string(n.path) + "/inside", precious);
                    ASSERT_EQ(chown(at.c_str(), 1000, 1000), 0);
                    break;
                case RootsOwn:
                    app.writeFile(n.path, n.old);
                    break;
                }
                // A link's lock is its target's (in the appliance, not this machine's).
                const std::string locked = p.plant == UsersLink ? app.host("/etc/victim") : at;
                int lock = held ? open(locked.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) : -1;
                if (held) {
                    ASSERT_GE(lock, 0) << what;
                    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << what;
                }
                auto r = app.run({std::string(kPatchDir) + "/updater", "-v", "/volume1"}, "/", 20);
                if (lock >= 0) {
                    close(lock);
                }
                what += "\n" + allLines(r.syslog);
                EXPECT_FALSE(r.timedOut) << what;
                EXPECT_EQ(r.status, 20) << what;
                // Only a file is read: a FIFO left there would block the test.
                const std::string form = sandbox::fileForm(app, n.path);
                EXPECT_EQ(form, sandbox::kRootsOwnFile) << what;
                if (form.rfind("file", 0) == 0) {
                    EXPECT_EQ(app.readFile(n.path), n.last) << what;
                }
                EXPECT_EQ(app.readFile("/etc/victim"), precious) << what;
                EXPECT_EQ(sandbox::fileForm(app, "/etc/victim"), "file uid 0 mode 4755 links 1") << what;
                auto aside = sandbox::movedAside(app, n.path);
                ASSERT_EQ(aside.size(), p.plant == UsersDirectory ? 1u : 0u) << what;
                if (p.plant == UsersDirectory) {
                    EXPECT_EQ(app.readFile(aside[0] + "/inside"), precious) << what;
                    EXPECT_TRUE(hasLine(r.syslog, std::string(R"(^file_claim_for_root\.cpp:\d+ A foreign entry at )") +
                                                      n.path + " was moved aside to " + aside[0] + "$"))
                        << what;
                }
            }
        }
    }
}

// On a network install the system to compare with is the one on the disk.
class NetworkInstall : public Analysis {
protected:
    void SetUp() override
    {
        Analysis::SetUp();
        app.networkInstall(true);
    }
    // A running system and disk system old enough for the package space check.
    void oldSystem()
    {
        system({{"unique", kUnique}}, {{"majorversion", "6"}, {"minorversion", "0"}, {"buildphase", "0"},
                                       {"buildnumber", "7000"}});
        diskSystem("7000");
    }
    void diskSystem(const char *build)
    {
        app.disk("sata1p1", 8 * 1024,
                 {{"etc.defaults/VERSION", std::string("majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                                                       "buildnumber=\"") + build + "\"\n"},
                  {"etc.defaults/velminfo.conf", std::string("unique=\"") + kUnique + "\"\n"}});
    }
};

TEST_F(NetworkInstall, EqualBuildOnTheDiskIsAccepted)
{
    // The running system (7400) is older: the 7500 line can only come from
    // the comparison with the system on the disk.
    diskSystem("7500");
    auto r = update();
    EXPECT_EQ(r.status, kPassed) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(orgBuildNumber = 7500, newBuildNumber=7500)")) << allLines(r.syslog);
}

TEST_F(NetworkInstall, NewerSystemOnTheDiskIsRefused)
{
    diskSystem("7600");
    auto r = update();
    EXPECT_EQ(r.status, 10) << allLines(r.syslog);
}

TEST_F(NetworkInstall, PackageSpaceNeedsMoreThanTwiceThePackages)
{
    oldSystem();
    app.volume("/volume1", 2048);   // exactly 2 x 1024 KB
    auto r = update();
    EXPECT_EQ(r.status, 16) << allLines(r.syslog);
    EXPECT_EQ(message(), "extramsg=\"Insufficient capacity for update. Please make sure the volume has at least "
                         "3.00 MB available.\"\n");
    EXPECT_TRUE(hasLine(r.syslog, R"(\[CheckPackageSize\] Find \[1\] internal volume, external volume count= \[0\])"));
}

TEST_F(NetworkInstall, PackageSpaceWithOnePageMorePasses)
{
    oldSystem();
    app.volume("/volume1", 2048 + 4);
    auto r = update();
    EXPECT_EQ(r.status, kPassed) << allLines(r.syslog);
}

// Sizes too large for the sums of the space checks are refused, never let
// through by a sum that wraps around.
TEST_F(NetworkInstall, HugeSizesNeedMoreThanAnyDisk)
{
    oldSystem();
    app.volume("/volume1", 4096);
    const char *huge = "9223372036854775807";
    struct Case {
        const char *extract, *package;
        const char *line;
    } cases[] = {
        {huge, "1", R"(System Partition is not sufficient)"},
        {"1", huge, R"(CheckPackageSize, err=-1)"},
    };
    for (const auto &c : cases) {
        patch({{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
               {"buildnumber", "7500"}, {"extractsize", c.extract}, {"packageextractsize", c.package},
               {"indexdbextractsize", "1"}, {"velmhdpackimgextractsize", "1"}});
        auto r = update();
        EXPECT_EQ(r.status, 16) << c.extract << " " << c.package << "\n" << allLines(r.syslog);
        EXPECT_TRUE(hasLine(r.syslog, c.line)) << allLines(r.syslog);
    }
}

// A FIFO where the disk's system keeps its identity must not hang the
// check: it is no readable system, so the disk passes.
TEST(DiskVersionCheck, FifoOnTheDiskIsNoSystem)
{
    sandbox::Appliance fresh;
    fresh.networkInstall(true);
    fresh.install(UPDATER_BINARY, "/updater");
    fresh.keyValueFile("/patch/VERSION", {{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"},
                                           {"buildphase", "0"}, {"buildnumber", "7000"}, {"extractsize", "1"},
                                           {"packageextractsize", "1"}, {"indexdbextractsize", "1"},
                                           {"velmhdpackimgextractsize", "1"}});
    fresh.disk("sata1p1", 8 * 1024,
               {{"etc.defaults/VERSION", "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                                         "buildnumber=\"7600\"\n"}});
    // Nothing has read the fresh image through its loop device yet.
    std::string image = fresh.base() + "/disks/sata1p1.img";
    std::string request = "printf 'cd etc.defaults\\nmknod velminfo.conf p\\n' | /sbin/debugfs -w -f - '" + image +
                          "' >/dev/null 2>&1 && /sbin/debugfs -R 'ls -l etc.defaults' '" + image +
                          "' 2>/dev/null | grep -q ' 10000 .* velminfo.conf'";
    ASSERT_EQ(std::system(request.c_str()), 0) << request;
    auto r = fresh.run({"/updater", "-d", "/patch"}, "/", 20);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, "fail to read company in /tmpRoot//etc.defaults/velminfo.conf"))
        << allLines(r.syslog);
}

// A -d directory too long for its field must not be cut to the directory
// that its first 31 characters name (here an older patch, which would pass).
TEST_F(NetworkInstall, OverlongDiskCheckDirectoryIsRefused)
{
    diskSystem("7500");
    std::string cut = "/" + std::string(30, 'p');   // 31 characters: fits
    app.keyValueFile(cut + "/VERSION", {{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"},
                                        {"buildphase", "0"}, {"buildnumber", "7600"}, {"extractsize", "1"},
                                        {"packageextractsize", "1"}, {"indexdbextractsize", "1"},
                                        {"velmhdpackimgextractsize", "1"}});
    std::string full = cut + "old";                   // 34 characters: an older patch
    app.keyValueFile(full + "/VERSION", {{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"},
                                         {"buildphase", "0"}, {"buildnumber", "7400"}, {"extractsize", "1"},
                                         {"packageextractsize", "1"}, {"indexdbextractsize", "1"},
                                         {"velmhdpackimgextractsize", "1"}});
    EXPECT_EQ(app.run({std::string(kPatchDir) + "/updater", "-d", cut}, "/").status, 0);
    auto r = app.run({std::string(kPatchDir) + "/updater", "-d", full}, "/");
    EXPECT_EQ(r.status, 255) << allLines(r.syslog);
    EXPECT_EQ(app.readFile("/tmp/update.progress"), "A:-21:      ");
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater\.cpp:\d+ updater: invalid option \[d\]$)")) << allLines(r.syslog);
}

TEST_F(NetworkInstall, OnlyUsbVolumesPassThePackageCheck)
{
    oldSystem();
    app.volume("/volumeUSB1", 1024);
    auto r = update();
    EXPECT_EQ(r.status, kPassed) << allLines(r.syslog);
}

}  // namespace

namespace {

// -d on a network install: the system on the disk against the patch in the
// given directory; only a downgrade is refused.
TEST(DiskVersionCheck, OnlyADowngradeIsRefused)
{
    struct Case {
        const char *what;
        const char *diskBuild;   // nullptr: a disk without a system; "": no disk at all
        int status;
    } cases[] = {
        {"same build", "7500", 0},
        {"older system", "7400", 0},
        {"newer system", "7600", 10},
        {"no system on the disk", nullptr, 0},
        {"no disk", "", 5},
    };
    for (const auto &c : cases) {
        sandbox::Appliance fresh;
        fresh.networkInstall(true);
        fresh.install(UPDATER_BINARY, "/updater");
        fresh.keyValueFile("/patch/VERSION", {{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"},
                                               {"buildphase", "0"}, {"buildnumber", "7500"}, {"extractsize", "1"},
                                               {"packageextractsize", "1"}, {"indexdbextractsize", "1"},
                                               {"velmhdpackimgextractsize", "1"}});
        if (c.diskBuild == nullptr) {
            fresh.disk("sata1p1", 8 * 1024, {{"README", "an empty data disk\n"}});
        } else if (c.diskBuild[0] != '\0') {
            fresh.disk("sata1p1", 8 * 1024,
                       {{"etc.defaults/VERSION", std::string("majorversion=\"7\"\nminorversion=\"1\"\n"
                                                             "buildphase=\"0\"\nbuildnumber=\"") + c.diskBuild + "\"\n"},
                        {"etc.defaults/velminfo.conf", std::string("unique=\"") + kUnique + "\"\n"}});
        }
        auto r = fresh.run({"/updater", "-d", "/patch"}, "/");
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << allLines(r.syslog);
        if (c.status == 5) {
            EXPECT_TRUE(hasLine(r.syslog, "fail to mount root partition at /tmpRoot")) << c.what;
        }
        // Nothing stays mounted and nothing is written to the disk's system.
        EXPECT_FALSE(fresh.exists("/tmp/update.progress")) << c.what;
    }
}

}  // namespace
