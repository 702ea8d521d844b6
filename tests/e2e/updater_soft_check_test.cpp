// `updater -p` past the hard checks: the warnings that do not forbid the
// update, the reason file's three keys, and the patch's disk compatibility
// databases installed on the way.
#include "sandbox.h"
#include "patch_paths.h"
#include "rig_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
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
    app.writeFile(std::string(kInstalled) + "a.version", "1\n");
    app.writeFile(std::string(kInstalled) + "a.db", "old a");
    // A version file without its database: the database cannot be moved.
    archive({{"a.version", "2\n"}});
    auto r = precheck();
    expectWarnings(r, "", "no database");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "a.version"), "1\n");
    EXPECT_EQ(app.readFile(std::string(kInstalled) + "a.db"), "old a");
    EXPECT_TRUE(logged(r, "Fail to update /var/lib/disk-compatibility/a.db with /upd@te/disk-compatibility/a.db$"))
        << allLines(r.syslog);
    EXPECT_TRUE(logged(r, "mv /upd@te/disk-compatibility/a.db /var/lib/disk-compatibility/a.db failed\n?$"));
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
