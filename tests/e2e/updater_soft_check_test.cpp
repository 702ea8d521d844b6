// `updater -p` past the hard checks: the warnings that do not forbid the
// update, the reason file's three keys, and the patch's disk compatibility
// databases installed on the way.
#include "sandbox.h"
#include "patch_paths.h"
#include "rig_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::kPatchDir;
using e2e::kProgram;
using e2e::kReason;
using e2e::kTexts;
using e2e::kXqcTool;

using sandbox::KeyValues;
using sandbox::allLines;
using sandbox::hasLine;

constexpr char kXqcInfo[] = "/usr/velm/etc/xqc/xqcinfo.conf";
constexpr char kInstalled[] = "/var/lib/disk-compatibility/";

const KeyValues kSoftCheckTexts = {
    {"must_read_description_short", "Read first."},
    {"incompatible_desc", "Incompatible:"},
    {"never_support_desc", "Gone:"},
    {"full_volume_desc", "Volume full."},
    {"update_to_deskwork3", "Update Deskwork."},
    {"update_to_deskwork3_and_replace_cloud", "Update Deskwork and replace sync."},
    {"fwupgrade_upgrade_orx_warning", "Disk firmware."},
    {"qmv_will_enter_incompatible_after_update_desc", "Cluster incompatible."},
};

std::string Item(const std::string &name)
{
    return "<li style=\"list-style-position: inside;\">" + name + "</li>";
}

// One member of an archive written byte by byte, as no tar of this machine
// would write it: names, owners, modes and links as they stand.
struct Member {
    std::string name;
    char type;          // '0' file, '1' hard link, '2' symbolic link, '5' directory, '6' FIFO
    unsigned mode;
    unsigned uid;
    std::string data;   // a file's bytes, or a link's target
};

std::string ustar(const std::vector<Member> &members)
{
    std::string out;
    for (const Member &m : members) {
        char h[512] = {};
        const bool file = m.type == '0';
        snprintf(h, 100, "%s", m.name.c_str());
        snprintf(h + 100, 8, "%07o", m.mode);
        snprintf(h + 108, 8, "%07o", m.uid);
        snprintf(h + 116, 8, "%07o", m.uid);
        snprintf(h + 124, 12, "%011o", file ? static_cast<unsigned>(m.data.size()) : 0U);
        snprintf(h + 136, 12, "%011o", 0U);
        memset(h + 148, ' ', 8);
        h[156] = m.type;
        if (!file) {
            snprintf(h + 157, 100, "%s", m.data.c_str());
        }
        memcpy(h + 257, "ustar", 6);
        memcpy(h + 263, "00", 2);
        unsigned sum = 0;
        for (unsigned char c : h) {
            sum += c;
        }
        snprintf(h + 148, 7, "%06o", sum);
        out.append(h, sizeof(h));
        if (file) {
            out += m.data;
            out.append((512 - m.data.size() % 512) % 512, '\0');
        }
    }
    return out.append(1024, '\0');
}

// Every entry of the appliance but the system's programs, the kernel's and
// the fixture's own and the system switches' markers in /tmp, with its
// form: what a run made, removed or changed.
std::map<std::string, std::string> entriesOf(const sandbox::Appliance &app)
{
    namespace fs = std::filesystem;
    static const std::regex switchMarker(R"(^/tmp/\.[a-z.]*(running|dualhead)$)");
    std::map<std::string, std::string> out;
    const fs::path root = app.root();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = "/" + it->path().lexically_relative(root).string();
        if (path == "/usr" || path == "/proc" || path == "/dev" || path == "/.sandbox") {
            it.disable_recursion_pending();
        } else if (!std::regex_match(path, switchMarker)) {
            out[path] = sandbox::fileForm(app, path);
        }
    }
    return out;
}

// Installed database files must be root's own regular files, one link,
// without set-id bits, written by nobody else.
bool installedAsRoots(const sandbox::Appliance &app, const std::string &path)
{
    struct stat st;
    return lstat(app.host(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 &&
           (st.st_mode & 07022) == 0;
}

class SoftCheck : public ::testing::Test {
protected:
    SoftCheck()
    {
        app.install(UPDATER_BINARY, kProgram);
        app.systemInfo({{"unique", "orx_x86_64_nas4bay"}, {"os_name", "ORX"}, {"upnpmodelname", "VX-4200"}});
        app.systemVersion({{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                           {"productversion", "7.1"}, {"buildnumber", "23526"}, {"smallfixnumber", "0"}});
        app.keyValueFile(kTexts, kSoftCheckTexts);
        patch("1");
    }

    void patch(const std::string &packageKB)
    {
        app.keyValueFile(std::string(kPatchDir) + "/VERSION",
                         {{"unique", "orx_x86_64_nas4bay"}, {"majorversion", "7"}, {"minorversion", "2"},
                          {"buildphase", "0"}, {"productversion", "7.2"}, {"buildnumber", "7500"},
                          {"extractsize", "1"}, {"packageextractsize", packageKB}, {"indexdbextractsize", "1"},
                          {"velmhdpackimgextractsize", "1"}});
    }

    void package(const std::string &id) { app.writeFile("/var/packages/" + id + "/enabled", ""); }

    // The patch's database archive: "disk-compatibility/" with the given
    // files (relative name -> content), made with the host's tar.
    void archive(const std::map<std::string, std::string> &files)
    {
        app.remove("/build");
        for (const auto &f : files) {
            app.writeFile("/build/disk-compatibility/" + f.first, f.second);
        }
        std::string cmd = "tar -cf '" + app.host(std::string(kPatchDir) + "/DiskCompatibilityDB.tar") + "' -C '" +
                          app.host("/build") + "' disk-compatibility";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        app.remove("/build");
    }

    sandbox::RunResult precheck(const std::string &program = kProgram, const std::string &cwd = "/")
    {
        return app.run({program, "-p"}, cwd);
    }

    static bool logged(const sandbox::RunResult &r, const std::string &pattern)
    {
        return hasLine(r.syslog, R"(^updater_util\.cpp:\d+ )" + pattern);
    }

    // The answer of a run that reached the warnings: 0 with nothing to tell,
    // else 62; all three keys written either way.
    void expectWarnings(const sandbox::RunResult &r, const std::string &reason, const std::string &what)
    {
        EXPECT_EQ(r.status, reason.empty() ? 0 : 62) << what << "\n" << allLines(r.syslog);
        EXPECT_EQ(app.readFile(kReason), "leading_note=Read first.\ncan_continue=yes\nreason=" + reason + "\n")
            << what;
        EXPECT_EQ(logged(r, "Inform user or block update flow$"), !reason.empty()) << what;
        EXPECT_FALSE(logged(r, "soft check failed")) << what;
    }

    sandbox::Appliance app;
};

TEST_F(SoftCheck, NothingToTell)
{
    app.writeFile(kReason, "can_continue=no\nreason=older\n");
    auto r = precheck();
    expectWarnings(r, "", "plain system");
    EXPECT_TRUE(logged(r, "/upd@te/DiskCompatibilityDB.tar does not exist$")) << allLines(r.syslog);
    EXPECT_TRUE(logged(r, R"(CheckPackageSizeFullVolume, err=0$)")) << allLines(r.syslog);
}

// The failing warnings step writes no key: root's own empty file holds the
// name.
TEST_F(SoftCheck, NoPatchVersionWritesNothing)
{
    app.remove(std::string(kPatchDir) + "/VERSION");
    package("Tallyforge");
    auto r = precheck();
    EXPECT_EQ(r.status, 62) << allLines(r.syslog);
    EXPECT_TRUE(logged(r, "Failed to get patch info, errorNum = ")) << allLines(r.syslog);
    EXPECT_TRUE(logged(r, "soft check failed$"));
    EXPECT_EQ(sandbox::fileForm(app, kReason), sandbox::kRootsOwnFile);
    EXPECT_EQ(app.readFile(kReason), "");
}

TEST_F(SoftCheck, PackagesOfBothLists)
{
    struct Case {
        std::vector<std::string> ids;
        std::string reason;
    } cases[] = {
        {{"Tallyforge"}, "Incompatible:" + Item("Tally Forge") + "<br>"},
        {{"Mailharbor", "Tallyforge"}, "Incompatible:" + Item("Tally Forge") + Item("Mail Harbor") + "<br>"},
        {{"Pixelmoor", "Snapkeep"}, "Gone:" + Item("Snap Keep") + Item("Pixel Moor") + "<br>"},
        {{"Radiowave", "Mailharbor", "Quillbox", "Lanternsync"},
         "Incompatible:" + Item("Mail Harbor") + "<br>Gone:" + Item("Quill Box") + Item("Radio Wave") +
             Item("Lantern Sync") + "<br>"},
    };
    for (const auto &c : cases) {
        app.remove("/var/packages");
        for (const auto &id : c.ids) {
            package(id);
        }
        expectWarnings(precheck(), c.reason, c.reason);
    }
    // Only an enabled package counts.
    app.remove("/var/packages");
    app.makeDir("/var/packages/Tallyforge");
    expectWarnings(precheck(), "", "installed, not enabled");
}

TEST_F(SoftCheck, FreeSpaceAboveTwiceThePackages)
{
    patch("512");
    app.volume("/volume1", 1024);
    auto r = precheck();
    expectWarnings(r, "Volume full.<br>", "exactly twice");
    EXPECT_TRUE(logged(r, R"(\[CheckPackageSizeFullVolume\] Find \[1\] internal volume, external volume count= \[0\]$)"))
        << allLines(r.syslog);
    EXPECT_TRUE(logged(r, R"(CheckPackageSizeFullVolume, err=-1$)"));

    // A second internal volume with one page more is enough.
    app.volume("/volume2", 1028);
    r = precheck();
    expectWarnings(r, "", "one page more");
    EXPECT_TRUE(logged(r, R"(\[CheckPackageSizeFullVolume\] Find \[2\] internal volume)")) << allLines(r.syslog);
}

TEST_F(SoftCheck, OnlyOtherVolumesPass)
{
    patch("100000");
    app.volume("/volumeUSB1/usbshare1", 1024);
    app.volume("/volumeX1", 1024);
    auto r = precheck();
    expectWarnings(r, "", "usb and expansion unit");
    EXPECT_FALSE(logged(r, "Find")) << allLines(r.syslog);
}

TEST_F(SoftCheck, DeskworkMajorVersions)
{
    struct Case {
        const char *version;   // nullptr: no "version" key
        bool fileSync;
        std::string reason;
    } cases[] = {
        {"1.4.2", false, "Update Deskwork.<br>"},
        {"2.0", false, "Update Deskwork.<br>"},
        {"2.1-0099", true, "Update Deskwork and replace sync.<br>"},
        {"3.0.1", false, ""},
        {"3.0.1", true, ""},
        {"...", false, ""},
        {nullptr, false, ""},
    };
    for (const auto &c : cases) {
        app.remove("/var/packages");
        if (c.version != nullptr) {
            app.keyValueFile("/var/packages/Gridwell/INFO", {{"package", "Gridwell"}, {"version", c.version}});
        } else {
            app.keyValueFile("/var/packages/Gridwell/INFO", {{"package", "Gridwell"}});
        }
        if (c.fileSync) {
            app.writeFile("/var/packages/Nimbusdesk/INFO", "package=Nimbusdesk\n");
        }
        auto r = precheck();
        std::string what = std::string(c.version != nullptr ? c.version : "none") + (c.fileSync ? " +sync" : "");
        expectWarnings(r, c.reason, what);
    }
}

TEST_F(SoftCheck, ClusterSizes)
{
    app.keyValueFile(kXqcInfo, {{"runxqc", "yes"}});
    for (int size : {1, 3}) {
        app.fakeToolScript(kXqcTool, e2e::rigScript("xqc_tool.sh", {{"size", std::to_string(size)},
                                                                    {"all_stopped", "0"},
                                                                    {"prepare", ""},
                                                                    {"rollback", ""}}));
        auto r = precheck();
        expectWarnings(r, size == 3 ? "Cluster incompatible.<br>" : "", "size " + std::to_string(size));
    }
}

TEST_F(SoftCheck, WarningsInTheirOrder)
{
    patch("512");
    app.volume("/volume1", 1024);
    package("Snapkeep");
    app.keyValueFile("/var/packages/Gridwell/INFO", {{"version", "2.0"}});
    app.keyValueFile(kXqcInfo, {{"runxqc", "yes"}});
    app.fakeToolScript(kXqcTool, e2e::rigScript("xqc_tool.sh",
                                                {{"size", "3"}, {"all_stopped", "0"}, {"prepare", ""}, {"rollback", ""}}));
    expectWarnings(precheck(), "Gone:" + Item("Snap Keep") + "<br>Volume full.<br>Update Deskwork.<br>"
                               "Cluster incompatible.<br>",
                   "four at once");
}

TEST_F(SoftCheck, NewerDatabasesInstalled)
{
    // Installed: "a" older, "b" the same, "c" newer, "d" missing.
    app.writeFile(std::string(kInstalled) + "a.version", "7\n");
    app.writeFile(std::string(kInstalled) + "a.db", "old a");
    app.writeFile(std::string(kInstalled) + "b.version", "10\n");
    app.writeFile(std::string(kInstalled) + "b.db", "old b");
    app.writeFile(std::string(kInstalled) + "c.version", "40\n");
    app.writeFile(std::string(kInstalled) + "c.db", "old c");
    archive({{"a.version", "10\n"}, {"a.db", "new a"}, {"b.version", "10\n"}, {"b.db", "new b"},
             {"c.version", "5\n"}, {"c.db", "new c"}, {"d.version", "1\n"}, {"d.db", "new d"}});
    auto r = precheck();
    expectWarnings(r, "", "databases");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "a.db"), "new a");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "a.version"), "10\n");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "b.db"), "old b");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "c.db"), "old c");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "c.version"), "40\n");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "d.db"), "new d");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "d.version"), "1\n");
    EXPECT_FALSE(logged(r, "does not exist")) << allLines(r.syslog);
}

TEST_F(SoftCheck, RelativeProgramPathInThePatch)
{
    app.makeDir(kInstalled);
    archive({{"vx.version", "3\n"}, {"vx.db", "new"}});
    auto r = precheck("./updater", kPatchDir);
    expectWarnings(r, "", "./updater");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "vx.db"), "new") << allLines(r.syslog);
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "vx.version"), "3\n");
    EXPECT_FALSE(app.exists("/disk-compatibility"));
}

TEST_F(SoftCheck, DatabaseMoveFailureKeepsTheVersion)
{
    const std::string unpacked = R"(/tmp/\.disk-compatibility\.\w{6}/disk-compatibility/a\.db)";
    struct Case {
        const char *what;
        std::map<std::string, std::string> files;
        bool installedFolder;
        bool moved;   // mv was tried
    } cases[] = {
        // A version file without its database: no database to move.
        {"no database", {{"a.version", "2\n"}}, true, false},
        {"no installed folder", {{"a.version", "2\n"}, {"a.db", "new a"}}, false, true},
    };
    for (const Case &c : cases) {
        app.remove(kInstalled);
        if (c.installedFolder) {
            app.writeFile(std::string(kInstalled) + "a.version", "1\n");
            app.writeFile(std::string(kInstalled) + "a.db", "old a");
        }
        archive(c.files);
        auto r = precheck();
        expectWarnings(r, "", c.what);
        EXPECT_EQ(app.readFile(std::string(kInstalled) + "a.version"), c.installedFolder ? "1\n" : "") << c.what;
        EXPECT_EQ(app.readFile(std::string(kInstalled) + "a.db"), c.installedFolder ? "old a" : "") << c.what;
        EXPECT_TRUE(logged(r, "Fail to update /var/lib/disk-compatibility/a.db with " + unpacked + "$"))
            << c.what << "\n" << allLines(r.syslog);
        EXPECT_EQ(logged(r, "mv " + unpacked + " /var/lib/disk-compatibility/a.db failed\n?$"), c.moved) << c.what;
    }
}

TEST_F(SoftCheck, DamagedArchive)
{
    app.writeFile(std::string(kPatchDir) + "/DiskCompatibilityDB.tar", "not a tar archive at all");
    auto r = precheck();
    expectWarnings(r, "", "damaged");
    EXPECT_TRUE(logged(r, R"(untar fail: \d+$)")) << allLines(r.syslog);
    // The own-brand disks are not asked then.
    EXPECT_FALSE(logged(r, "Fail to enum Velmorix drive"));
}

}  // namespace

namespace {

// An archive from another user's hand: members of uid 0 and 1000 with
// set-id bits, links out of the folder and inside it, a FIFO, and (where
// tar then fails) names with "..", an absolute one and a member written
// through a link.  Whatever tar makes of it stays in a folder of root's own
// that goes again: nothing lands anywhere else, nothing set-id or another
// user's is made, and only root's own regular files with one link are
// installed.
TEST_F(SoftCheck, ArchiveMembersAreUnpackedAsNobodys)
{
    const std::vector<Member> pair = {
        {"disk-compatibility/", '5', 0777, 1000, ""},
        {"disk-compatibility/vx.version", '0', 06755, 1000, "9\n"},
        {"disk-compatibility/vx.db", '0', 04755, 0, "new vx"},
    };
    const std::vector<Member> unpacks = {
        {"./", '5', 0777, 1000, ""},
        {"rootsh", '0', 04755, 0, "#!/bin/sh\nexec /bin/sh -p\n"},
        {"disk-compatibility/link.version", '2', 0777, 0, "/etc/planted.version"},
        {"disk-compatibility/link.db", '0', 0644, 0, "link db"},
        {"disk-compatibility/dup.version", '0', 0644, 0, "5\n"},
        {"disk-compatibility/dup.db", '0', 0644, 0, "dup db"},
        {"disk-compatibility/alias.db", '1', 0644, 0, "disk-compatibility/dup.db"},
        {"disk-compatibility/fifo.version", '0', 0644, 0, "5\n"},
        {"disk-compatibility/fifo.db", '6', 0666, 1000, ""},
        {"disk-compatibility/out", '2', 0777, 1000, "/etc"},
    };
    const std::vector<Member> refused = {
        {"../escape", '0', 04755, 0, "up"},
        {"a/../../escape2", '0', 0644, 0, "up"},
        {"/abs", '0', 0644, 1000, "absolute"},
        {"out", '2', 0777, 0, "/etc"},
        {"out/planted", '0', 04755, 0, "through the link"},
        {"hl", '1', 0644, 0, "/etc/planted.version"},
    };
    struct Case {
        const char *what;
        const std::vector<Member> &members;
        bool installs;
    } cases[] = {
        {"unpacked", unpacks, true},
        {"refused by tar", refused, false},
    };
    for (const Case &c : cases) {
        app.remove(kInstalled);
        app.makeDir(kInstalled);
        app.writeFile("/etc/planted.version", "1\n", 0600);
        app.remove(std::string(kPatchDir) + "/DiskCompatibilityDB.tar");
        precheck();   // what any run makes, before the archive is there
        std::vector<Member> members = pair;
        members.insert(members.end(), c.members.begin(), c.members.end());
        app.writeFile(std::string(kPatchDir) + "/DiskCompatibilityDB.tar", ustar(members));
        const auto before = entriesOf(app);

        auto r = precheck();
        expectWarnings(r, "", c.what);
        auto after = entriesOf(app);
        if (c.installs) {
            for (const char *file : {"vx.db", "vx.version"}) {
                const std::string path = std::string(kInstalled) + file;
                EXPECT_TRUE(installedAsRoots(app, path)) << c.what << " " << file << ": " << sandbox::fileForm(app, path);
                after.erase(path);
            }
            EXPECT_EQ(app.readFile(std::string(kInstalled) + "vx.db"), "new vx") << c.what;
            EXPECT_EQ(app.readFile(std::string(kInstalled) + "vx.version"), "9\n") << c.what;
            EXPECT_TRUE(logged(r, "Fail to update /var/lib/disk-compatibility/dup.db with /tmp/\\.disk-compatibility\\.\\w{6}/disk-compatibility/dup.db$"))
                << c.what << "\n" << allLines(r.syslog);
            EXPECT_TRUE(logged(r, "Fail to update /var/lib/disk-compatibility/fifo.db with /tmp/\\.disk-compatibility\\.\\w{6}/disk-compatibility/fifo.db$"))
                << c.what;
            EXPECT_TRUE(logged(r, "/tmp/\\.disk-compatibility\\.\\w{6}/disk-compatibility/link.version not exist$"))
                << c.what;
        } else {
            EXPECT_TRUE(logged(r, "untar fail: 2$")) << c.what << "\n" << allLines(r.syslog);
        }
        // Nothing else came, went or changed: not in the patch, not in /tmp.
        EXPECT_EQ(after, before) << c.what << "\n" << allLines(r.syslog);
        EXPECT_EQ(app.readFile("/etc/planted.version"), "1\n") << c.what;
    }
}

// The patch lies in a folder of a user's (its own files are root's), who
// keeps his own copy of it beside it: other texts, a VERSION with packages
// too large for the volume, and an archive with his database and a set-uid
// root shell.  At a point of the pre-check (once it has opened its update
// directory, and at each later read of a patch file) he exchanges the two
// folders in one step.  The pre-check reads only root's patch and installs
// only its database; his copy is not touched.
class SoftCheckFolderExchanged : public SoftCheck, public ::testing::WithParamInterface<const char *> {};

TEST_P(SoftCheckFolderExchanged, OnlyRootsPatchIsRead)
{
    const std::string home = "/home/user";
    const std::string dir = home + "/upd@te";
    const std::string copy = home + "/copy";
    const std::string program = dir + "/updater";
    constexpr char kTestPoint[] = "/usr/local/sbin/test-point";
    app.install(UPDATER_BINARY, program);
    app.keyValueFile(dir + "/texts/enu/strings", kSoftCheckTexts);
    app.install(app.host(std::string(kPatchDir) + "/VERSION"), dir + "/VERSION", 0644);
    app.writeFile(dir + "/DiskCompatibilityDB.tar",
                  ustar({{"disk-compatibility/vx.version", '0', 0644, 0, "3\n"},
                         {"disk-compatibility/vx.db", '0', 0644, 0, "root's vx"}}));
    KeyValues usersTexts = kSoftCheckTexts;
    usersTexts[0].second = "The user's note.";
    app.keyValueFile(copy + "/texts/enu/strings", usersTexts);
    patch("100000");
    app.install(app.host(std::string(kPatchDir) + "/VERSION"), copy + "/VERSION", 0644);
    app.writeFile(copy + "/DiskCompatibilityDB.tar",
                  ustar({{"rootsh", '0', 04755, 0, "#!/bin/sh\nexec /bin/sh -p\n"},
                         {"disk-compatibility/vx.version", '0', 0644, 1000, "4\n"},
                         {"disk-compatibility/vx.db", '0', 04755, 1000, "the user's vx"}}));
    app.volume("/volume1", 1024);
    app.makeDir(kInstalled);
    ASSERT_EQ(chown(app.host(home).c_str(), 1000, 1000), 0);
    ASSERT_EQ(std::system(("chown -R 1000:1000 '" + app.host(copy) + "'").c_str()), 0);
    app.fakeToolScript(kTestPoint, e2e::rigScript("user_exchanges_folders.sh",
                                                   {{"folder", dir}, {"copy", copy}, {"point", GetParam()}}));
    precheck();   // what any run makes
    const auto before = entriesOf(app);

    auto r = app.run({"/usr/bin/env", std::string("UPDATER_TEST_POINT_PROGRAM=") + kTestPoint, program, "-p"}, "/");
    // The exchange was made where the row says.
    ASSERT_TRUE(hasLine(app.toolCalls(kTestPoint), std::string("^") + GetParam() + "$"))
        << allLines(app.toolCalls(kTestPoint));
    ASSERT_EQ(app.readFile(copy + "/DiskCompatibilityDB.tar").find("rootsh"), std::string::npos)
        << "the folders were not exchanged\n" << allLines(r.syslog);
    expectWarnings(r, "", GetParam());
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "vx.db"), "root's vx") << allLines(r.syslog);
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "vx.version"), "3\n");
    EXPECT_TRUE(installedAsRoots(app, std::string(kInstalled) + "vx.db"));
    ASSERT_EQ(sandbox::fileForm(app, copy + "/VERSION"), sandbox::kRootsOwnFile);
    // His folder and everything else as it was, but for their names.
    std::map<std::string, std::string> after;
    for (const auto &[path, form] : entriesOf(app)) {
        if (path.rfind(dir, 0) == 0) {
            after[copy + path.substr(dir.size())] = form;
        } else if (path.rfind(copy, 0) == 0) {
            after[dir + path.substr(copy.size())] = form;
        } else if (path != std::string(kInstalled) + "vx.db" && path != std::string(kInstalled) + "vx.version") {
            after[path] = form;
        }
    }
    EXPECT_EQ(after, before) << allLines(r.syslog);
}

INSTANTIATE_TEST_SUITE_P(AtEachRead, SoftCheckFolderExchanged,
                         ::testing::Values("precheck", "precheck-version", "precheck-archive"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name;
                             for (const char *c = info.param; *c != '\0'; ++c) {
                                 name += *c == '-' ? '_' : *c;
                             }
                             return name;
                         });

}  // namespace
