// Staging of the system archive on the volume, run in the sandbox appliance
// on tmpfs volumes of exact size: the choice between decompressing and
// moving, the checksum line that the next boot verifies, the other archives,
// and what a failure leaves behind.
#include "updt.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <functional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

constexpr const char kStageUpdateDir[] = "/upd@te";
constexpr const char kVolume[] = "/volume1";

using sandbox::randomBytes;

PatchInfo sizes(long long system, long long packages, long long indexdb, long long image)
{
    PatchInfo p{};
    p.extractsize = system;
    p.packageextractsize = packages;
    p.indexdbextractsize = indexdb;
    p.velmhdpackimgextractsize = image;
    return p;
}

// Names in a host directory, sorted ("" when it cannot be read).
std::vector<std::string> entries(const std::string &hostDir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(hostDir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The appliance of a staging: a volume of the given size and the update
// directory.
struct StagingRig {
    sandbox::Appliance app;
    std::string plain;   // the system archive's decompressed data

    explicit StagingRig(long long volumeKB)
    {
        app.cksumTool();
        app.volume(kVolume, volumeKB);
        app.makeDir(kStageUpdateDir);
    }

    // fn run in the appliance on the volume (its result 0 when it did what
    // the test expects) leaves the volume as it was.
    void expectVolumeKeptBy(int (*fn)())
    {
        auto before = tree(kVolume);
        auto r = app.runFunction([fn] {
            snprintf(UPDTSettingsForTests().volumePath, sizeof(UPDTSettingsForTests().volumePath), "%s", kVolume);
            return fn();
        });
        EXPECT_EQ(r.status, 0) << allLines(r.syslog);
        EXPECT_EQ(tree(kVolume), before);
    }

    // "hda1.tgz" as a patch carries it: xz data.
    void archive(const std::string &data)
    {
        plain = data;
        app.writeFile("/.sandbox/plain", data);
        auto r = app.run({"/bin/sh", "-c", std::string("/usr/bin/xz -c /.sandbox/plain > '") + kStageUpdateDir +
                                               "/hda1.tgz'"});
        if (r.status != 0) {
            throw std::runtime_error("xz: " + r.err);
        }
        app.remove("/.sandbox/plain");
    }
    std::string archiveData() const { return app.readFile(std::string(kStageUpdateDir) + "/hda1.tgz"); }

    // UPDTStagePatch in the appliance from the update directory; the status
    // is 0 for 0, 1 for -1; the output holds the checksum verification of
    // the volume when asked for.
    sandbox::RunResult stage(const PatchInfo &patch, int decompress, bool verify = false)
    {
        return app.runFunction([patch, decompress, verify] {
            UPDTWaitMsSet(10);
            snprintf(UPDTSettingsForTests().updateDir, sizeof(UPDTSettingsForTests().updateDir), "%s", kStageUpdateDir);
            snprintf(UPDTSettingsForTests().volumePath, sizeof(UPDTSettingsForTests().volumePath), "%s", kVolume);
            if (chdir(kStageUpdateDir) != 0) {
                return 3;
            }
            // The staging and its commit; the backup folder that held the
            // journal goes with them.
            int rc = UPDTStagePatch(&patch, decompress);
            char cwd[256] = "";
            if (getcwd(cwd, sizeof(cwd)) == nullptr || std::string(cwd) != kStageUpdateDir) {
                return 4;   // the run goes on in the update directory
            }
            if (verify) {
                printf("verify=%d\n", QARNCCksumCheckDir(kVolume));
                fflush(stdout);
            }
            return rc == 0 ? 0 : rc == -1 ? 1 : 2;
        });
    }

    std::vector<std::string> volumeFiles() const { return entries(app.host(kVolume)); }
    // Every entry below an appliance directory: a file's content, "dir", or
    // a link's target, with its owner when that is not root.
    std::map<std::string, std::string> tree(const std::string &dir) const
    {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> out;
        const std::string host = app.host(dir);
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(host)) {
            std::string rel = fs::relative(e.path(), host).string();
            struct stat st;
            if (lstat(e.path().c_str(), &st) != 0) {
                continue;
            }
            std::string what = S_ISLNK(st.st_mode) ? "-> " + fs::read_symlink(e.path()).string()
                               : S_ISDIR(st.st_mode) ? "dir"
                                                     : app.readFile(dir + "/" + rel);
            if (what.size() > 80) {   // an archive: by size and CRC
                what = std::to_string(what.size()) + " bytes, crc " + std::to_string(sandbox::posixCksum(what));
            }
            out[rel] = st.st_uid == 0 ? what : what + " (uid " + std::to_string(st.st_uid) + ")";
        }
        return out;
    }
    // An earlier staging on the volume: its archive in either form with its
    // line, packages, index and image archives and SAS tool.
    void earlierStaging(const char *archiveName = UPDT_STAGED_TGZ)
    {
        const std::string v = kVolume;
        app.writeFile(v + "/" + archiveName, "earlier archive");
        app.writeFile(v + "/" + UPDT_STAGED_CHECKSUM, sandbox::checksumLine(archiveName, "earlier archive"));
        app.writeFile(v + "/VelmUpgradePackages/old.spk", "earlier package");
        app.writeFile(v + "/VelmUpgradeIndexdb.txz", "earlier index");
        app.writeFile(v + "/VelmUpgradeVelmhdpackImg.txz", "earlier image");
        app.writeFile(v + "/sas_fw_upgrade_tool/old.bin", "earlier tool");
    }
    std::string onVolume(const std::string &name) const { return app.readFile(std::string(kVolume) + "/" + name); }
};

const std::regex kLine(R"(^\d+ (\d+) (VelmUpgrade\.tar(\.gz)?) (\d+) \d+\n$)");

// The choice, and what lies on the volume afterwards.  A tmpfs volume shows
// its whole size free when empty: 10368 KB is sum + 10240 for a sum of 128
// and sum + 10239 for 129.
TEST(Staging, DecompressOrMove)
{
    struct Case {
        const char *what;
        long long volumeKB;
        PatchInfo patch;
        int decompress;
        bool decompressed;
        const char *line;   // a log line the choice leaves, or nullptr
    } cases[] = {
        {"-x on a nearly full volume", 64, sizes(100000, 1, 1, 1), 1, true, nullptr},
        {"free is sum + 10239", 10368, sizes(126, 1, 1, 1), 0, false,
         R"(^updater_stage\.cpp:\d+ Require 10369 KB > free space 10368 KB$)"},
        {"free is sum + 10240", 10368, sizes(125, 1, 1, 1), 0, true, nullptr},
        {"sizes sum to 0", 10368, sizes(0, 0, 0, 0), 0, false, R"(^updater_stage\.cpp:\d+ Bad parameters 0$)"},
        {"sizes sum below 0", 10368, sizes(-9, 1, 1, 1), 0, false, R"(^updater_stage\.cpp:\d+ Bad parameters -6$)"},
        {"extractsize 0 with -x", 10368, sizes(0, 0, 0, 0), 1, true, nullptr},
    };
    for (const auto &c : cases) {
        StagingRig s(c.volumeKB);
        s.archive("abc");
        std::string packed = s.archiveData();
        auto r = s.stage(c.patch, c.decompress, true);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << allLines(r.syslog);
        EXPECT_EQ(r.out, "verify=0\n") << c.what << "\n" << allLines(r.syslog);
        std::string staged = c.decompressed ? UPDT_STAGED_TAR : UPDT_STAGED_TGZ;
        EXPECT_EQ(s.volumeFiles(), (std::vector<std::string>{staged, UPDT_STAGED_CHECKSUM})) << c.what;
        EXPECT_EQ(s.onVolume(staged), c.decompressed ? std::string("abc") : packed) << c.what;
        // Decompressing leaves the archive in the update directory; moving takes it.
        EXPECT_EQ(s.app.exists(std::string(kStageUpdateDir) + "/hda1.tgz"), c.decompressed) << c.what;
        std::smatch m;
        std::string line = s.onVolume(UPDT_STAGED_CHECKSUM);
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << c.what << ": " << line;
        EXPECT_EQ(m[2].str(), staged) << c.what;
        EXPECT_EQ(s.app.readFile("/tmp/update.progress"), "C:70:      ") << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(hasLine(r.syslog, c.line)) << c.what << "\n" << allLines(r.syslog);
        }
    }
}

// The staged archive and its one line pass the directory verification, for
// an archive of 3 bytes and one of several megabytes, decompressed or moved;
// the line's position is the sample offset plus the size.
TEST(Staging, ChecksumLineIsVerified)
{
    for (size_t bytes : {size_t{3}, size_t{3} * 1024 * 1024 + 17}) {
        for (int decompress : {1, 0}) {
            StagingRig s(16 * 1024);
            s.archive(randomBytes(bytes, static_cast<unsigned>(bytes)));
            s.app.writeFile(std::string(kVolume) + "/" + UPDT_STAGED_CHECKSUM, "an old line\nand another\n");
            auto r = s.stage(sizes(decompress ? 1 : 1000000, 1, 1, 1), decompress, true);
            std::string what = std::to_string(bytes) + (decompress ? " decompressed" : " moved");
            ASSERT_EQ(r.status, 0) << what << "\n" << allLines(r.syslog);
            EXPECT_EQ(r.out, "verify=0\n") << what << "\n" << allLines(r.syslog);
            std::string staged = decompress ? UPDT_STAGED_TAR : UPDT_STAGED_TGZ;
            std::string data = s.onVolume(staged);
            std::string line = s.onVolume(UPDT_STAGED_CHECKSUM);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, kLine)) << what << ": " << line;
            EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(sandbox::posixCksum(data))) << what;
            EXPECT_EQ(std::stoll(m[1].str()), static_cast<long long>(data.size())) << what;
            long long position = std::stoll(m[4].str());
            EXPECT_GE(position, static_cast<long long>(data.size())) << what;
            EXPECT_LT(position, 2 * static_cast<long long>(data.size())) << what;
            EXPECT_TRUE(hasLine(r.syslog, "^updater_stage\\.cpp:\\d+ checksum of " + std::string(kVolume) + "/" +
                                              staged + " is written$"))
                << what << "\n" << allLines(r.syslog);
        }
    }
}

// A cksum that fails, or that prints nothing, vouches for nothing: its
// line with the wait status comes first, the staging's right after it, and
// no checksum of the archive is said to be written.
TEST(Staging, ChecksumToolFailureLinesInTheirOrder)
{
    // What cksum prints and its exit status, and the wait status logged.
    const struct {
        std::string out;
        int status;
        std::string waitStatus;
    } cases[] = {{"1 2 VelmUpgrade.tar\n", 1, "0x100"}, {"", 0, "0x0"}};
    for (const auto &c : cases) {
        for (int decompress : {1, 0}) {
            const std::string what = "cksum exits " + std::to_string(c.status) + " after \"" + c.out + "\"" +
                                     (decompress ? ", decompressed" : ", moved");
            StagingRig s(4096);
            s.archive(randomBytes(2000, 11));
            s.app.fakeTool("/usr/bin/cksum", c.out, c.status);
            auto r = s.stage(sizes(decompress ? 1 : 1000000, 1, 1, 1), decompress);
            EXPECT_EQ(r.status, 1) << what << "\n" << allLines(r.syslog);
            const std::string staged = std::string(kVolume) + "/" + (decompress ? UPDT_STAGED_TAR : UPDT_STAGED_TGZ);
            const std::vector<std::string> want = {"cksum of " + staged + " failed, status=" + c.waitStatus,
                                                   "Failed to write checksum of " + staged + " under " + kVolume};
            const std::vector<std::string> lines = sandbox::sourceLines(r.syslog, "updater_stage.cpp");
            EXPECT_NE(std::search(lines.begin(), lines.end(), want.begin(), want.end()), lines.end())
                << what << "\n" << allLines(r.syslog);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "checksum of " + staged + " is written"), 0) << what;
        }
    }
}

// Every failure gives -1 and leaves the volume and the update directory as
// they were: nothing of this staging on the volume, the archive back in the
// update directory, and the earlier staging with its checksum file in place.
TEST(Staging, FailureLeavesTheVolumeAsItWas)
{
    struct Case {
        const char *what;
        long long volumeKB;
        size_t bytes;
        int decompress;
        std::function<void(sandbox::Appliance &)> arrange;
        const char *line;
    } cases[] = {
        {"xz exits 1", 4096, 2000, 1,
         [](sandbox::Appliance &a) { a.fakeToolScript("/usr/bin/xz", "head -c 5000 /dev/zero\nexit 1"); },
         R"(^updater_stage\.cpp:\d+ UPDTExecute\(/usr/bin/xz -cd /upd@te/hda1\.tgz > /volume1/VelmUpgrade\.tar\) fail\.$)"},
        {"xz killed", 4096, 2000, 1,
         [](sandbox::Appliance &a) { a.fakeToolScript("/usr/bin/xz", "head -c 5000 /dev/zero\nkill -9 $$"); },
         R"(UPDTExecute\(/usr/bin/xz -cd .*\) fail\.$)"},
        {"volume full while decompressing", 256, 1024 * 1024, 1, [](sandbox::Appliance &) {},
         R"(^updater_stage\.cpp:\d+ /volume1 has no room for the new staging beside the earlier one: the earlier staging is put back$)"},
        {"volume full while moving", 256, 1024 * 1024, 0, [](sandbox::Appliance &) {},
         R"(^updater_stage\.cpp:\d+ UPDTExecute\(/bin/mv -fT -- /upd@te/hda1\.tgz /volume1/VelmUpgrade\.tar\.gz\) fail\.$)"},
        {"cksum fails after decompressing", 4096, 2000, 1,
         [](sandbox::Appliance &a) { a.fakeTool("/usr/bin/cksum", "", 1); },
         R"(^updater_stage\.cpp:\d+ Failed to write checksum of /volume1/VelmUpgrade\.tar under /volume1$)"},
        {"cksum fails after moving", 4096, 2000, 0,
         [](sandbox::Appliance &a) { a.fakeTool("/usr/bin/cksum", "", 1); },
         R"(^updater_stage\.cpp:\d+ Failed to write checksum of /volume1/VelmUpgrade\.tar\.gz under /volume1$)"},
    };
    for (const auto &c : cases) {
        for (bool earlier : {false, true}) {
            std::string what = std::string(c.what) + (earlier ? ", over an earlier staging" : "");
            StagingRig s(c.volumeKB);
            s.archive(randomBytes(c.bytes, 7));
            s.app.writeFile(std::string(kStageUpdateDir) + "/packages/a.spk", "package");
            if (earlier) {
                s.earlierStaging();
            }
            auto volumeBefore = s.tree(kVolume);
            auto patchBefore = s.tree(kStageUpdateDir);
            c.arrange(s.app);
            // Without -x the sizes ask for more room than the volume has: moved.
            auto r = s.stage(sizes(1000000, 1, 1, 1), c.decompress);
            EXPECT_EQ(r.status, 1) << what << "\n" << allLines(r.syslog);
            EXPECT_EQ(s.tree(kVolume), volumeBefore) << what << "\n" << allLines(r.syslog);
            EXPECT_EQ(s.tree(kStageUpdateDir), patchBefore) << what;
            if (earlier || std::string(c.what).find("full") == std::string::npos) {
                EXPECT_TRUE(hasLine(r.syslog, c.line)) << what << "\n" << allLines(r.syslog);
            }
        }
    }
}

// A staging of a system archive is one patch's: it replaces the whole
// earlier staging, also the entries that this patch does not carry (either
// form of the system archive replaces both), and the set-aside folder goes.
TEST(Staging, CompletedStagingReplacesWhatItBrings)
{
    for (const char *earlierForm : {UPDT_STAGED_TAR, UPDT_STAGED_TGZ}) {
        for (int decompress : {1, 0}) {
            std::string what = std::string(earlierForm) + (decompress ? ", decompressed" : ", moved");
            StagingRig s(4096);
            s.archive("new archive");
            s.app.writeFile(std::string(kStageUpdateDir) + "/packages/new.spk", "new package");
            s.earlierStaging(earlierForm);
            auto r = s.stage(sizes(decompress ? 1 : 1000000, 1, 1, 1), decompress, true);
            ASSERT_EQ(r.status, 0) << what << "\n" << allLines(r.syslog);
            EXPECT_EQ(r.out, "verify=0\n") << what;
            const char *staged = decompress ? UPDT_STAGED_TAR : UPDT_STAGED_TGZ;
            auto volume = s.tree(kVolume);
            std::string line = volume[UPDT_STAGED_CHECKSUM];
            EXPECT_TRUE(std::regex_match(line, kLine)) << what << ": " << line;
            volume.erase(UPDT_STAGED_CHECKSUM);
            volume.erase(staged);
            EXPECT_EQ(volume, (std::map<std::string, std::string>{
                                  {"VelmUpgradePackages", "dir"},
                                  {"VelmUpgradePackages/new.spk", "new package"},
                              }))
                << what << "\n" << allLines(r.syslog);
        }
    }
}

// A patch that carries no system archive (and lists none) stages none and
// writes no line, but still moves the other archives; the earlier
// staging's archive and its line stay.
TEST(Staging, PatchWithoutASystemArchive)
{
    for (bool earlier : {false, true}) {
        StagingRig s(4096);
        const std::string dir = kStageUpdateDir;
        s.app.writeFile(dir + "/checksum.velm", sandbox::checksumLine("zImage", "kernel"));
        s.app.writeFile(dir + "/packages/new.spk", "new package");
        s.app.writeFile(dir + "/indexdb.txz", "new index");
        if (earlier) {
            s.earlierStaging();
        }
        auto r = s.stage(sizes(1, 1, 1, 1), 0);
        ASSERT_EQ(r.status, 0) << allLines(r.syslog);
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_stage\.cpp:\d+ the patch carries no hda1\.tgz: no system archive is staged$)"))
            << allLines(r.syslog);
        std::map<std::string, std::string> want = {
            {"VelmUpgradeIndexdb.txz", "new index"},
            {"VelmUpgradePackages", "dir"},
            {"VelmUpgradePackages/new.spk", "new package"},
        };
        if (earlier) {
            want[UPDT_STAGED_TGZ] = "earlier archive";
            want[UPDT_STAGED_CHECKSUM] = sandbox::checksumLine(UPDT_STAGED_TGZ, "earlier archive");
            want["VelmUpgradeVelmhdpackImg.txz"] = "earlier image";
            want["sas_fw_upgrade_tool"] = "dir";
            want["sas_fw_upgrade_tool/old.bin"] = "earlier tool";
        }
        EXPECT_EQ(s.tree(kVolume), want) << earlier << "\n" << allLines(r.syslog);
        EXPECT_EQ(s.app.readFile("/tmp/update.progress"), "C:70:      ");
    }
}

// The volume's root may be written by other users: whatever they put at
// the staged names (links, files, directories) is moved aside and never
// written through or used, and the staging makes its own entries.
TEST(Staging, OtherUsersEntriesAtTheStagedNames)
{
    for (int decompress : {1, 0}) {
        StagingRig s(4096);
        const std::string v = kVolume;
        s.archive("new archive");
        s.app.writeFile(std::string(kStageUpdateDir) + "/packages/new.spk", "new package");
        s.app.writeFile("/etc/victim", "keep me");
        s.app.makeDir("/etc/victim.d");
        s.app.symlink("/etc/victim", v + "/" + UPDT_STAGED_TAR);
        s.app.symlink("/etc/victim", v + "/" + UPDT_STAGED_CHECKSUM);
        s.app.symlink("/etc/victim.d", v + "/VelmUpgradePackages");
        s.app.makeDir(v + "/" + UPDT_STAGING_ASIDE_DIR, 0777);
        s.app.writeFile(v + "/" + UPDT_STAGED_TGZ, "the user's archive");
        for (const char *name : {UPDT_STAGED_TAR, UPDT_STAGED_CHECKSUM, "VelmUpgradePackages", UPDT_STAGED_TGZ,
                                 UPDT_STAGING_ASIDE_DIR}) {
            ASSERT_EQ(lchown(s.app.host(v + "/" + name).c_str(), 1000, 1000), 0);
        }
        auto r = s.stage(sizes(decompress ? 1 : 1000000, 1, 1, 1), decompress, true);
        ASSERT_EQ(r.status, 0) << allLines(r.syslog);
        EXPECT_EQ(r.out, "verify=0\n");
        EXPECT_EQ(s.app.readFile("/etc/victim"), "keep me");
        EXPECT_TRUE(std::filesystem::is_empty(s.app.host("/etc/victim.d")));
        const char *staged = decompress ? UPDT_STAGED_TAR : UPDT_STAGED_TGZ;
        EXPECT_EQ(sandbox::fileForm(s.app, v + "/" + staged), sandbox::kRootsOwnFile);
        EXPECT_EQ(sandbox::fileForm(s.app, v + "/" + UPDT_STAGED_CHECKSUM), sandbox::kRootsOwnFile);
        EXPECT_EQ(s.onVolume("VelmUpgradePackages/new.spk"), "new package");
        for (const char *name : {UPDT_STAGED_TAR, UPDT_STAGED_CHECKSUM, "VelmUpgradePackages", UPDT_STAGED_TGZ,
                                 UPDT_STAGING_ASIDE_DIR}) {
            EXPECT_EQ(sandbox::movedAside(s.app, v + "/" + name).size(), 1u) << name << "\n" << allLines(r.syslog);
        }
        EXPECT_FALSE(s.app.exists(v + "/" + UPDT_STAGING_ASIDE_DIR));
    }
}

// A staged entry is root's own and closed to others, whoever owned it in
// the patch and with whatever mode: the next staging sets it aside as the
// earlier staging instead of taking it for another user's entry.
TEST(Staging, StagedEntriesAreRootsOwn)
{
    StagingRig s(4096);
    const std::string dir = kStageUpdateDir;
    s.archive("first archive");
    s.app.writeFile(dir + "/packages/a.spk", "first package");
    ASSERT_EQ(chown(s.app.host(dir + "/hda1.tgz").c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(s.app.host(dir + "/hda1.tgz").c_str(), 04666), 0);
    ASSERT_EQ(chown(s.app.host(dir + "/packages").c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(s.app.host(dir + "/packages").c_str(), 0777), 0);
    auto r = s.stage(sizes(1000000, 1, 1, 1), 0);
    ASSERT_EQ(r.status, 0) << allLines(r.syslog);
    const std::string v = kVolume;
    EXPECT_EQ(sandbox::fileForm(s.app, v + "/" + UPDT_STAGED_TGZ), sandbox::kRootsOwnFile);
    EXPECT_EQ(sandbox::fileForm(s.app, v + "/VelmUpgradePackages"), "directory uid 0 mode 755");
    s.archive("second archive");
    r = s.stage(sizes(1000000, 1, 1, 1), 0);
    ASSERT_EQ(r.status, 0) << allLines(r.syslog);
    // The second staging is one patch's: the first one's packages went as
    // root's earlier staging, not as another user's entry.
    EXPECT_FALSE(s.app.exists(v + "/VelmUpgradePackages"));
    for (const char *name : {UPDT_STAGED_TGZ, "VelmUpgradePackages"}) {
        EXPECT_EQ(sandbox::movedAside(s.app, v + "/" + name), std::vector<std::string>{}) << name;
    }
}

// A patch without its system archive: what a committed run of it staged
// counts only as root's own file whose bytes check against the patch's line
// for "hda1.tgz" (a decompressed one has no such line); then the volume's
// line is written and the other archives follow, replacing an earlier
// staging's packages and SAS tool instead of going inside them.  Nothing
// staged, or a staged file that does not check, fails the staging.
TEST(Staging, AfterAnInterruptedRun)
{
    const std::string v = kVolume;
    const std::string dir = kStageUpdateDir;
    struct Case {
        const char *what;
        std::function<void(StagingRig &)> arrange;
        const char *staged;   // what the volume then holds; nullptr: the staging fails
        const char *line;
    } cases[] = {
        {"archive moved, its line not yet written",
         [&](StagingRig &s) {
             s.app.writeFile(v + "/" + UPDT_STAGED_TGZ, s.archiveData());
             s.app.remove(dir + "/hda1.tgz");
         },
         UPDT_STAGED_TGZ, R"(^updater_stage\.cpp:\d+ /volume1/VelmUpgrade\.tar\.gz was staged by an earlier run and checks against /upd@te/checksum\.velm$)"},
        {"moved archive cut short",
         [&](StagingRig &s) {
             s.app.writeFile(v + "/" + UPDT_STAGED_TGZ, s.archiveData().substr(0, 1000));
             s.app.remove(dir + "/hda1.tgz");
         },
         nullptr, R"(^updater_stage\.cpp:\d+ /volume1/VelmUpgrade\.tar\.gz does not check against /upd@te/checksum\.velm \[0x[0-9A-F]{4}\]$)"},
        {"decompressed archive with its line",
         [&](StagingRig &s) {
             s.app.writeFile(v + "/" + UPDT_STAGED_TAR, s.plain);
             s.app.writeFile(v + "/" + UPDT_STAGED_CHECKSUM, sandbox::checksumLine(UPDT_STAGED_TAR, s.plain));
             s.app.remove(dir + "/hda1.tgz");
         },
         nullptr, R"(^updater_stage\.cpp:\d+ hda1\.tgz is neither in /upd@te nor staged on /volume1$)"},
        {"moved archive of another user",
         [&](StagingRig &s) {
             s.app.writeFile(v + "/" + UPDT_STAGED_TGZ, s.archiveData());
             ASSERT_EQ(chown(s.app.host(v + "/" + UPDT_STAGED_TGZ).c_str(), 1000, 1000), 0);
             s.app.remove(dir + "/hda1.tgz");
         },
         nullptr, R"(^updater_stage\.cpp:\d+ /volume1/VelmUpgrade\.tar\.gz is not root's own: moved aside to /volume1/\.foreign-VelmUpgrade\.tar\.gz\.[0-9a-f]{16}, never used$)"},
        {"nothing staged", [&](StagingRig &s) { s.app.remove(dir + "/hda1.tgz"); }, nullptr,
         R"(^updater_stage\.cpp:\d+ hda1\.tgz is neither in /upd@te nor staged on /volume1$)"},
        {"archive is a FIFO",
         [&](StagingRig &s) {
             s.app.remove(dir + "/hda1.tgz");
             if (mkfifo(s.app.host(dir + "/hda1.tgz").c_str(), 0644) != 0) {
                 throw std::runtime_error("mkfifo");
             }
         },
         nullptr, R"(^updater_stage\.cpp:\d+ /upd@te/hda1\.tgz is not a regular file$)"},
    };
    for (const auto &c : cases) {
        StagingRig s(4096);
        s.archive(randomBytes(3000, 3));
        s.app.writeFile(dir + "/checksum.velm", sandbox::checksumLine("hda1.tgz", s.archiveData()));
        s.app.writeFile(dir + "/packages/a.spk", "package a");
        s.app.writeFile(dir + "/indexdb.txz", "index");
        s.app.writeFile(dir + "/velmhdpack_img.txz", "image");
        s.app.writeFile(dir + "/sas_fw_upgrade_tool/new.bin", "new tool");
        s.app.writeFile(v + "/VelmUpgradePackages/old.spk", "package of an earlier staging");
        s.app.writeFile(v + "/sas_fw_upgrade_tool/old.bin", "old tool");
        c.arrange(s);
        std::string stagedBefore = c.staged != nullptr ? s.onVolume(c.staged) : "";
        auto volumeBefore = s.tree(kVolume);
        // Moved, not decompressed, when the patch carried it.
        auto r = s.stage(sizes(1000000, 1, 1, 1), 0, true);
        std::string what = std::string(c.what) + "\n" + allLines(r.syslog);
        EXPECT_TRUE(hasLine(r.syslog, c.line)) << what;
        EXPECT_FALSE(r.timedOut) << what;
        if (c.staged == nullptr) {
            EXPECT_EQ(r.status, 1) << what;
            // Another user's archive is there still, moved aside as it was.
            auto volumeAfter = s.tree(kVolume);
            for (auto it = volumeAfter.begin(); it != volumeAfter.end();) {
                if (it->first.starts_with(std::string(".foreign-") + UPDT_STAGED_TGZ + ".")) {
                    volumeAfter[UPDT_STAGED_TGZ] = it->second;
                    it = volumeAfter.erase(it);
                } else {
                    ++it;
                }
            }
            EXPECT_EQ(volumeAfter, volumeBefore) << what;
            EXPECT_TRUE(s.app.exists(dir + "/packages/a.spk")) << what;
            continue;
        }
        ASSERT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out, "verify=0\n") << what;
        EXPECT_EQ(s.onVolume(c.staged), stagedBefore) << what;
        EXPECT_EQ(s.volumeFiles(), (std::vector<std::string>{c.staged, "VelmUpgradeIndexdb.txz", "VelmUpgradePackages",
                                                             "VelmUpgradeVelmhdpackImg.txz", UPDT_STAGED_CHECKSUM,
                                                             UPDT_SAS_TOOL}))
            << what;
        std::smatch m;
        std::string line = s.onVolume(UPDT_STAGED_CHECKSUM);
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << what << ": " << line;
        EXPECT_EQ(m[2].str(), c.staged) << what;
        EXPECT_EQ(entries(s.app.host(v + "/VelmUpgradePackages")), std::vector<std::string>{"a.spk"}) << what;
        EXPECT_EQ(entries(s.app.host(v + "/sas_fw_upgrade_tool")), std::vector<std::string>{"new.bin"}) << what;
        EXPECT_EQ(entries(s.app.host(kStageUpdateDir)), std::vector<std::string>{"checksum.velm"}) << what;
        EXPECT_EQ(s.app.readFile("/tmp/update.progress"), "C:70:      ") << what;
    }
}

// A failed move of another archive is only logged; the next one follows.
TEST(Staging, FailedMoveOfAnotherArchiveOnlyLogs)
{
    StagingRig s(4096);
    std::string dir = kStageUpdateDir;
    s.archive("abc");
    s.app.writeFile(dir + "/indexdb.txz", "index");
    s.app.writeFile(dir + "/velmhdpack_img.txz", "image");
    // Only the index cannot be taken: it is no regular file.
    s.app.remove(dir + "/indexdb.txz");
    s.app.makeDir(dir + "/indexdb.txz");
    auto r = s.stage(sizes(1, 1, 1, 1), 0);
    ASSERT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_EQ(s.volumeFiles(),
              (std::vector<std::string>{UPDT_STAGED_TGZ, "VelmUpgradeVelmhdpackImg.txz", UPDT_STAGED_CHECKSUM}));
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_stage\.cpp:\d+ mv indexdb\.txz to /volume1/VelmUpgradeIndexdb\.txz fail\.$)"))
        << allLines(r.syslog);
}

// Without a staging under way there is nothing to undo: an earlier staging
// on the volume is never removed from outside.
TEST(Staging, NothingToUndoWithoutAStaging)
{
    StagingRig s(4096);
    s.earlierStaging();
    s.expectVolumeKeptBy([] {
        UPDTRemoveStagedFiles();
        return 0;
    });
}

// The decompression progress: (KB written * 100 / extractsize) * 0.7, and 0
// when the patch gives no extract size.  The stand-in for xz writes 512 KB,
// then keeps the progress it sees while it runs.
TEST(Staging, DecompressionProgress)
{
    struct Case {
        long long extractKB;
        const char *seen;
    } cases[] = {
        {1000, "C:35:      "},   // 512 * 100 / 1000 = 51, * 0.7 = 35.7
        {512, "C:70:      "},
        {100, "C:100:      "},    // capped
        {0, "C:0:      "},
        {-5, "C:0:      "},
    };
    for (const auto &c : cases) {
        StagingRig s(4096);
        s.archive("abc");
        s.app.fakeToolScript("/usr/bin/xz", "head -c 524288 /dev/zero\nsleep 0.5\n"
                                            "cat /tmp/update.progress > /.sandbox/seen\n");
        auto r = s.stage(sizes(c.extractKB, 0, 0, 0), 1);
        ASSERT_EQ(r.status, 0) << c.extractKB << "\n" << allLines(r.syslog);
        EXPECT_EQ(s.app.readFile("/.sandbox/seen"), c.seen) << c.extractKB;
    }
}

// Without patch information nothing is staged and nothing touched.
TEST(Staging, NoPatchInformation)
{
    StagingRig s(4096);
    s.earlierStaging();
    s.expectVolumeKeptBy([] { return UPDTStagePatch(nullptr, 1) == -1 ? 0 : 1; });
}

}  // namespace
