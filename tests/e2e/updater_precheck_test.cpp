// `updater -p`, end to end in the appliance: the program started from the
// unpacked patch, its texts beside it, answering through its exit status and
// "/tmp/customized_reason".
#include "sandbox.h"
#include "patch_paths.h"
#include "ha_node.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::kProgram;
using e2e::kReason;
using e2e::kTexts;

using sandbox::KeyValues;
using sandbox::allLines;
using sandbox::hasLine;

// The precheck reads the volumes from this table, one per line: device, mount point, then state
// and location words. Each write replaces the table, so an iSCSI case lists only its own volume;
// the volumes of earlier cases are still mounted but no longer checked.
constexpr char kVolumeTable[] = "/run/velmstorage/volumetab";
// Faked in the HA package case; its calls are counted to see whether the check ran at all.
constexpr char kPkgTool[] = "/usr/velm/bin/velmpkg";
// Its exit status decides the virtual-instance check: 0 refuses the update, 1 lets it through.
constexpr char kDorxTool[] = "/var/packages/Docker/target/tool/dorxctl";
// Absent, the run logs that INFO could not be read and still passes; made a directory, reads of it
// fail and the run stops without a reason.
constexpr char kReelhubInfo[] = "/var/packages/Reelhub/INFO";
// The directory server's auto_start comes in three layers: this base file, an override that beats
// it, and a runtime file that beats both.
constexpr char kLdapBase[] = "/usr/velm/etc/velmservice.d/ldap-server.cfg";
constexpr char kLdapOverride[] = "/usr/velm/etc/velmservice.override/ldap-server.cfg";
constexpr char kLdapRuntime[] = "/run/velmservice/service/ldap-server.cfg";

// Every hard check passed and the warnings were asked; without a patch
// VERSION they cannot run, which these tests use to stop there.
constexpr int kAllBuiltPassed = 62;
// The same value as kAllBuiltPassed, so the status alone cannot tell the two apart. The helpers
// below tell them apart by the reason file's content and by whether "soft check failed" was
// logged.
constexpr int kRefused = 62;

// Written to kTexts by every fixture. The check fills each %s: with the system name and a release
// in the version text, the package name in the HA text, and the system name twice in the video
// text. MissingVersionTextDoesNotRefuse drops the first entry by position, so not_enough_version
// must stay first.
const KeyValues kTextsOfPatch = {
    {"not_enough_version", "Update to %s first."},
    {"full_volume_desc", "Volume full."},
    {"ldap_with_duo_desc", "Directory server with HA."},
    {"not_supported_pkg_for_duo", "Remove %s first."},
    {"block_new_orx_dr_desc", "Disaster recovery runs."},
    {"ORX7_not_support_dorx", "Virtual instances exist."},
    {"update_to_new_reelhub", "Video for %s (on %s)."},
};

// A refusal as it must appear in the reason file. For example, reason "Volume full.<br>[/volume1]"
// gives "can_continue=no\nreason=Volume full.<br>[/volume1]\n".
std::string reasonLines(const std::string &reason) { return "can_continue=no\nreason=" + reason + "\n"; }

class Precheck : public ::testing::Test {
protected:
    // The version set here (7.1, build 15017) is one that every built check lets through. In
    // DirectoryServerWithHa build 15016 can refuse and 15017 never does, and 7.1 is above the last
    // refused release of the version table.
    Precheck()
    {
        app.install(UPDATER_BINARY, kProgram);
        app.systemInfo({{"unique", "orx_x86_64_nas4bay"}, {"os_name", "ORX"}});
        build("7", "1", "15017");
        app.keyValueFile(kTexts, kTextsOfPatch);
    }

    // buildphase is fixed at 0, and productversion is composed from the two parts: "7" and "1"
    // give "7.1".
    void build(const char *major, const char *minor, const char *number)
    {
        app.systemVersion({{"majorversion", major}, {"minorversion", minor}, {"buildphase", "0"},
                           {"productversion", std::string(major) + "." + minor}, {"buildnumber", number}});
    }

    // This node runs HA; active unless said otherwise.
    void haNode(bool active = true) { sandbox::haNode(app, active); }

    // The extra arguments follow "-p": {"-l", "deu"} runs kProgram -p -l deu.
    sandbox::RunResult precheck(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> argv{kProgram, "-p"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return app.run(argv, "/");
    }

    // The pattern is a regular expression that follows the source prefix, so callers escape
    // brackets. ".*" matches any line from updater_util.cpp, which PassiveNodeAnswersAtOnce uses
    // to assert that nothing at all was logged.
    static bool logged(const sandbox::RunResult &r, const std::string &pattern)
    {
        return hasLine(r.syslog, R"(^updater_util\.cpp:\d+ )" + pattern);
    }

    // A way out that writes no key still holds the name with root's own
    // empty file, which reads as holding no keys.
    void expectEmptyReason(const std::string &what)
    {
        EXPECT_EQ(sandbox::fileForm(app, kReason), sandbox::kRootsOwnFile) << what;
        EXPECT_EQ(app.readFile(kReason), "") << what;
    }

    // A run that every built check let through.
    void expectAllBuiltPassed(const sandbox::RunResult &r, const std::string &what)
    {
        EXPECT_EQ(r.status, kAllBuiltPassed) << what << "\n" << allLines(r.syslog);
        EXPECT_TRUE(logged(r, "soft check failed$")) << what;
        expectEmptyReason(what);
    }

    // Besides the reason, a refusal must come before the warnings, so "soft check failed" must not
    // be logged.
    void expectRefused(const sandbox::RunResult &r, const std::string &reason, const std::string &message,
                       const std::string &what)
    {
        EXPECT_EQ(r.status, kRefused) << what << "\n" << allLines(r.syslog);
        EXPECT_EQ(sandbox::fileForm(app, kReason), sandbox::kRootsOwnFile) << what;
        EXPECT_EQ(app.readFile(kReason), reasonLines(reason)) << what;
        EXPECT_TRUE(logged(r, message)) << what << "\n" << allLines(r.syslog);
        EXPECT_FALSE(logged(r, "soft check failed")) << what;
    }

    sandbox::Appliance app;
};

// The older reason planted first must be replaced by an empty file. With no HA marker nothing is
// logged about the HA host; a missing EBox listing and a missing video INFO are logged but do not
// refuse.
TEST_F(Precheck, EveryBuiltCheckPassingIsNoGo)
{
    app.writeFile(kReason, "can_continue=no\nreason=older\n");
    auto r = precheck();
    expectAllBuiltPassed(r, "plain system");
    EXPECT_FALSE(hasLine(r.syslog, "XQC host")) << allLines(r.syslog);
    EXPECT_TRUE(logged(r, "failed to enum EBox info$"));
    EXPECT_TRUE(logged(r, "Reelhub INFO access failed$"));
    EXPECT_FALSE(logged(r, "Failed to find key"));
}

// The texts are removed, yet the passive node exits 0, keeps the older reason and logs nothing, so
// it answers before it reads any text.
TEST_F(Precheck, PassiveNodeAnswersAtOnce)
{
    const std::string older = "can_continue=no\nreason=older\n";
    app.writeFile(kReason, older);
    app.remove("/upd@te/texts");
    haNode(false);
    auto r = precheck();
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_EQ(app.readFile(kReason), older);
    EXPECT_FALSE(logged(r, ".*")) << allLines(r.syslog);

    // The active node checks, and takes the older answer away first.
    app.writeFile(sandbox::kHaActive, "");
    // Now active and without texts, the run stops at the texts, with an empty reason in place of
    // the older one.
    r = precheck();
    EXPECT_EQ(r.status, kRefused);
    expectEmptyReason("");
    EXPECT_TRUE(logged(r, "Failed to get strings!"));
}

// Whatever another user left at the reason file's name, with or without his
// holding its lock, every way out of a run with 62 leaves root's own file
// there (one link, mode 0644) with the run's answer, never his; what he left
// stays whole, moved aside.
TEST_F(Precheck, EveryWayOutHoldsTheReasonName)
{
    const std::string planted = "can_continue=yes\nreason=<b>Go on</b>\n";
    struct Plant {
        const char *what;
        std::function<void()> at;
        // For the symbolic link this is the link's target: the open below uses O_NOFOLLOW, so it
        // cannot open the link itself.
        std::string lockPath;   // whose lock is held
    };
    const std::vector<Plant> plants = {
        {"user's file",
         [&] {
             // Mode 0666 and owner uid 1000 make this another user's writable file.
             app.writeFile(kReason, planted, 0666);
             ASSERT_EQ(chown(app.host(kReason).c_str(), 1000, 1000), 0);
         },
         kReason},
        {"user's link to a root file",
         [&] {
             // lchown changes the owner of the link itself and leaves /etc/rootfile root's.
             app.symlink("/etc/rootfile", kReason);
             ASSERT_EQ(lchown(app.host(kReason).c_str(), 1000, 1000), 0);
         },
         "/etc/rootfile"},
        {"hard link to a root file", [&] { ASSERT_EQ(link(app.host("/etc/rootfile").c_str(), app.host(kReason).c_str()), 0); },
         kReason},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(app.host(kReason).c_str(), 0666), 0); }, kReason},
        {"user's directory",
         [&] {
             // Writing a file inside creates the reason name as a directory.
             app.writeFile(std::string(kReason) + "/inside", planted);
             ASSERT_EQ(chown(app.host(kReason).c_str(), 1000, 1000), 0);
         },
         kReason},
    };
    struct Exit {
        const char *what;
        std::function<void()> cause;
        std::string reason;   // the file's content afterwards
    };
    // "warnings fail" changes nothing: the untouched setup reaches the warnings, which fail. Only
    // "refused" leaves a reason, from build 2.0.7000; every other exit leaves an empty file.
    const std::vector<Exit> exits = {
        {"no texts", [&] { app.remove(kTexts); }, ""},
        {"system unreadable", [&] { app.writeFile("/etc.defaults/VERSION", "majorversion=\"7\"\n"); }, ""},
        {"video version unreadable", [&] { app.makeDir(kReelhubInfo); }, ""},
        {"warnings fail", [] {}, ""},
        {"refused", [&] { build("2", "0", "7000"); }, reasonLines("Update to ORX 2.1 first.")},
    };
    // Ten rows over five exits: row 0 takes "no texts" unlocked and row 5 takes it locked, row 1
    // takes "system unreadable" locked and row 6 unlocked, and so on. Each exit thus runs once
    // with the lock held and once without.
    size_t row = 0;
    for (const Plant &p : plants) {
        for (bool held : {false, true}) {
            const Exit &e = exits[row++ % exits.size()];
            std::string what = std::string(p.what) + (held ? ", its lock held, " : ", ") + e.what;
            // Clearing /tmp removes the previous row's reason file and its moved-aside entry, so
            // movedAside finds only this row's entry.
            for (const auto &entry : std::filesystem::directory_iterator(app.host("/tmp"))) {
                app.remove("/tmp/" + entry.path().filename().string());
            }
            // These lines undo what the previous row's exit changed: removed texts, a broken
            // VERSION, INFO made a directory.
            app.keyValueFile(kTexts, kTextsOfPatch);
            build("7", "1", "15017");
            app.remove(kReelhubInfo);
            // Rewritten each row, so the hard link and the symbolic link reach a file holding the
            // planted text, and the check after the run can see that it was not written through.
            app.writeFile("/etc/rootfile", planted);
            p.at();
            e.cause();
            // O_NONBLOCK keeps the open of the FIFO from waiting for a writer. LOCK_NB makes the
            // flock fail at once instead of hanging if the lock is taken.
            int lock = held ? open(app.host(p.lockPath).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) : -1;
            if (held) {
                ASSERT_GE(lock, 0) << what;
                ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << what;
            }
            auto r = precheck();
            if (lock >= 0) {
                close(lock);
            }
            EXPECT_EQ(r.status, kRefused) << what << "\n" << allLines(r.syslog);
            // Only a file is read: a FIFO left there would block the test.
            const std::string form = sandbox::fileForm(app, kReason);
            EXPECT_EQ(form, sandbox::kRootsOwnFile) << what;
            // fileForm's answer begins with "file" only for a regular file. Reading anything else,
            // a FIFO above all, could block.
            if (form.rfind("file", 0) == 0) {
                EXPECT_EQ(app.readFile(kReason), e.reason) << what;
            }
            // The run must not have written through the symbolic link or the hard link into root's
            // file.
            EXPECT_EQ(app.readFile("/etc/rootfile"), planted) << what;
            auto aside = sandbox::movedAside(app, kReason);
            ASSERT_EQ(aside.size(), 1u) << what;
            // A moved-aside directory is checked by the file inside it; a FIFO has no content to
            // compare.
            if (std::string(p.what) == "user's directory") {
                EXPECT_EQ(app.readFile(aside[0] + "/inside"), planted) << what;
            } else if (std::string(p.what) != "FIFO") {
                EXPECT_EQ(app.readFile(aside[0]), planted) << what;
            }
            EXPECT_TRUE(hasLine(r.syslog, std::string(R"(^file_claim_for_root\.cpp:\d+ A foreign entry at )") + kReason +
                                              " was moved aside to " + aside[0] + "$"))
                << what << "\n" << allLines(r.syslog);
        }
    }
}

// A marker that is a second name of a root file is no marker: the HA
// switch stays off, and the version refuses as on any system.
TEST_F(Precheck, HardLinkedHaMarkerCountsAsAbsent)
{
    // The marker is a second name of an empty root file.
    app.writeFile("/etc/rootfile", "");
    ASSERT_EQ(link(app.host("/etc/rootfile").c_str(), app.host(sandbox::kHaRunning).c_str()), 0);
    build("7", "0", "7000");
    // 7.0 build 7000 gets the same text as 6.0 build 7320 in VersionNeedsAnIntermediateRelease.
    expectRefused(precheck(), "Update to ORX 6.0-7321 first.", "Version not enough$", "hard-linked HA marker");
}

TEST_F(Precheck, TextsOfTheLanguage)
{
    // A strings file also exists at what each refused argument would reach, so a refusal shows
    // that the path was never used, not that the file was missing.
    app.keyValueFile("/upd@te/texts/deu/strings", kTextsOfPatch);
    app.keyValueFile("/upd@te/x/strings", kTextsOfPatch);   // what "../x" would reach
    app.keyValueFile("/upd@te/texts/a/b/strings", kTextsOfPatch);
    // The link points at a valid language directory, so "lnk" is refused only for being a link.
    app.symlink("/upd@te/texts/deu", "/upd@te/texts/lnk");   // a link is not followed
    struct Case {
        std::vector<std::string> args;
        bool found;
        const char *path;
    } cases[] = {
        {{}, true, "/upd@te/texts/enu/strings"},
        {{"-l", "deu"}, true, "/upd@te/texts/deu/strings"},
        {{"-l", "fra"}, false, "/upd@te/texts/fra/strings"},
        {{"-l", "../x"}, false, "/upd@te/texts/../x/strings"},
        {{"-l", "a/b"}, false, "/upd@te/texts/a/b/strings"},
        {{"-l", ".."}, false, "/upd@te/texts/../strings"},
        {{"-l", "lnk"}, false, "/upd@te/texts/lnk/strings"},
    };
    // Only the default (enu) and a plain name of an existing directory pass. "fra" has no file;
    // "../x", "a/b", ".." and the link all reach files and are still refused.
    for (const auto &c : cases) {
        std::string what = c.args.empty() ? "default" : c.args[1];
        // An older reason is planted each case, so the refusals must replace it with an empty
        // file.
        app.writeFile(kReason, "can_continue=no\nreason=older\n");
        auto r = precheck(c.args);
        if (c.found) {
            expectAllBuiltPassed(r, what);
            continue;
        }
        EXPECT_EQ(r.status, kRefused) << what;
        expectEmptyReason(what);
        // The logged path is the one composed from the argument, followed by a bracketed code of
        // four hex digits.
        EXPECT_TRUE(logged(r, std::string("Failed to get strings! ") + c.path + R"(\[0x[0-9A-F]{4} )"))
            << what << "\n" << allLines(r.syslog);
        EXPECT_FALSE(logged(r, "is not available")) << what;
    }
}

TEST_F(Precheck, VersionNeedsAnIntermediateRelease)
{
    // The system name in the refusal text comes from os_name.
    app.systemInfo({{"os_name", "NEXOS"}});
    struct Case {
        const char *major, *minor, *build;
        const char *release;   // nullptr: no refusal
    } cases[] = {
        {"2", "0", "7000", "2.1"},      {"2", "1", "7000", "4.3"},      {"4", "2", "7000", "4.3"},
        {"4", "3", "7000", "5.0"},      {"4", "99", "7000", "5.0"},     {"5", "0", "5564", "5.2-5565"},
        {"5", "0", "5565", "6.0-7321"}, {"6", "0", "7320", "6.0-7321"}, {"6", "0", "7321", nullptr},
    };
    for (const auto &c : cases) {
        std::string what = std::string(c.major) + "." + c.minor + " build " + c.build;
        build(c.major, c.minor, c.build);
        auto r = precheck();
        if (c.release == nullptr) {
            expectAllBuiltPassed(r, what);
            EXPECT_FALSE(logged(r, "orgORXVersion")) << what;
            continue;
        }
        expectRefused(r, std::string("Update to NEXOS ") + c.release + " first.", "Version not enough$", what);
        // orgORXVersion is major times 100 plus minor: "4", "99" gives 499, and "5", "0" gives
        // 500.
        int version = atoi(c.major) * 100 + atoi(c.minor);
        EXPECT_TRUE(logged(r, "orgORXVersion=" + std::to_string(version) + "$")) << what;
        // A version refusal comes before the EBox listing is read.
        EXPECT_FALSE(logged(r, "failed to enum EBox info")) << what;
    }

    // Without "os_name" the system calls itself ORX.
    app.writeFile("/etc.defaults/velminfo.conf", "unique=\"orx_x86_64_nas4bay\"\n");
    build("2", "0", "7000");
    auto r = precheck();
    expectRefused(r, "Update to ORX 2.1 first.", "Version not enough$", "no os_name");
}

TEST_F(Precheck, SystemVersionUnreadable)
{
    // A VERSION holding only majorversion cannot be parsed. The run stops with an empty reason
    // rather than a refusal text.
    app.writeFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
    auto r = precheck();
    EXPECT_EQ(r.status, kRefused);
    EXPECT_TRUE(logged(r, "Failed to get system info, errorNum = 6$")) << allLines(r.syslog);
    EXPECT_TRUE(logged(r, "Failed to parse version to update$"));
    expectEmptyReason("");
}

// A missing version text leaves "no" with an empty reason; a later check decides.
TEST_F(Precheck, MissingVersionTextDoesNotRefuse)
{
    // begin() + 1 drops not_enough_version, the first entry.
    KeyValues texts(kTextsOfPatch.begin() + 1, kTextsOfPatch.end());
    app.keyValueFile(kTexts, texts);
    build("2", "0", "7000");
    auto r = precheck();
    // Build 2.0.7000 would be refused, but without its text the run goes on to pass every check,
    // leaving "reason=" empty.
    EXPECT_EQ(r.status, kAllBuiltPassed) << allLines(r.syslog);
    EXPECT_EQ(app.readFile(kReason), "can_continue=no\nreason=\n");
    EXPECT_TRUE(logged(r, R"(Failed to find key \[0x2000 )")) << allLines(r.syslog);
    EXPECT_FALSE(logged(r, "Version not enough"));

    // A later refusal still fills the reason, with its own text.
    app.fakeTool(kDorxTool, "", 0);
    r = precheck();
    expectRefused(r, "Virtual instances exist.", "Failed to upgrade because DORX exists.$", "later check");
}

// tmpfs volumes of exact size: each LUN file takes one 4 KB page.
TEST_F(Precheck, IscsiLunSpace)
{
    struct Case {
        const char *what;
        long long sizeKB;
        const char *file;
        const char *content;
        bool refused;
    } cases[] = {
        {"exactly 100 MiB free, one section", 102400 + 4, "@iSCSITrg/iscsi_lun.conf", "[lun1]\nsize=1\n", true},
        {"one page more", 102400 + 8, "@iSCSITrg/iscsi_lun.conf", "[lun1]\nsize=1\n", false},
        {"no section", 102400 + 4, "@iSCSITrg/iscsi_lun.conf", "size=1\n", false},
        {"older place", 102400 + 4, "@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n", true},
        {"far too little, no file", 1024, nullptr, nullptr, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each case gets its own new volume, /volume1 to /volume5, on /dev/md1 to /dev/md5.
        std::string volume = "/volume" + std::to_string(++n);
        app.volume(volume, c.sizeKB);
        if (c.file != nullptr) {
            app.writeFile(volume + "/" + c.file, c.content);
        }
        app.writeFile(kVolumeTable, "/dev/md" + std::to_string(n) + " " + volume +
                                        " normal idle loc-internal cnr-internal\n");
        auto r = precheck();
        if (!c.refused) {
            expectAllBuiltPassed(r, c.what);
            continue;
        }
        // The reason is the text followed by "<br>" and the volume in brackets.
        expectRefused(r, "Volume full.<br>[" + volume + "]",
                      "Failed to pass free volume space hard check for iSCSI LUN updater.$", c.what);
        EXPECT_TRUE(logged(r, "Out of free space for iSCSI LUN updater. root path: " + volume + "$")) << c.what;
    }

    // Expansion-unit volumes count too; USB ones do not.
    app.volume("/volumeX1", 1024);
    app.writeFile("/volumeX1/@iSCSITrg/iscsi_lun.conf", "[lun1]\n");
    app.volume("/volumeUSB1/usbshare1", 1024);
    app.writeFile("/volumeUSB1/usbshare1/@iSCSITrg/iscsi_lun.conf", "[lun1]\n");
    // A 1 MB volume with a LUN, listed as loc-usb, passes. /volumeX1 already exists here but is
    // not listed yet.
    app.writeFile(kVolumeTable, "/dev/sdq1 /volumeUSB1/usbshare1 normal idle loc-usb cnr-cross\n");
    expectAllBuiltPassed(precheck(), "usb");
    app.writeFile(kVolumeTable, "/dev/md9 /volumeX1 normal idle loc-eunit cnr-eunit\n");
    expectRefused(precheck(), "Volume full.<br>[/volumeX1]",
                  "Failed to pass free volume space hard check for iSCSI LUN updater.$", "expansion unit");
}

TEST_F(Precheck, DirectoryServerWithHa)
{
    const std::string base = "{ \"auto_start\": \"%s\", \"init_job_map\": { \"upstart\": [ \"ldap\" ] } }";
    // Fills the %s of base with the case's auto_start value.
    auto baseWith = [&](const char *value) {
        std::string text = base;
        text.replace(text.find("%s"), 2, value);
        return text;
    };
    struct Case {
        const char *what;
        bool ha;
        const char *build;
        const char *baseStart, *overrideStart, *runtimeStart;   // nullptr: no such file
        bool refused;
    } cases[] = {
        {"enabled by the runtime file", true, "15016", "no", nullptr, "yes", true},
        {"newer build", true, "15017", "no", nullptr, "yes", false},
        {"override says no", true, "15016", "yes", "no", nullptr, false},
        {"not enabled", true, "15016", "no", nullptr, nullptr, false},
        {"no HA", false, "15016", "no", nullptr, "yes", false},
    };
    for (const auto &c : cases) {
        // Both HA markers are removed each case, so haNode() from an earlier case cannot carry
        // over.
        app.remove(sandbox::kHaRunning);
        app.remove("/tmp/.ha.not.running");
        if (c.ha) {
            haNode();
        }
        build("7", "1", c.build);
        app.writeFile(kLdapBase, baseWith(c.baseStart));
        app.remove(kLdapOverride);
        app.remove(kLdapRuntime);
        if (c.overrideStart != nullptr) {
            app.writeFile(kLdapOverride, std::string("{ \"auto_start\": \"") + c.overrideStart + "\" }");
        }
        if (c.runtimeStart != nullptr) {
            app.writeFile(kLdapRuntime, std::string("{ \"auto_start\": \"") + c.runtimeStart + "\" }");
        }
        auto r = precheck();
        if (c.refused) {
            expectRefused(r, "Directory server with HA.<br>", "Failed to check ldap server enable state.$", c.what);
        } else {
            expectAllBuiltPassed(r, c.what);
        }
    }
}

TEST_F(Precheck, ScaleOutPackageWithHa)
{
    struct Case {
        const char *what;
        bool ha;
        int status;
        bool refused;
    } cases[] = {
        {"installed", true, 0, true},
        {"not installed", true, 1, false},
        {"no HA", false, 0, false},
    };
    for (const auto &c : cases) {
        app.remove(sandbox::kHaRunning);
        app.remove("/tmp/.ha.not.running");
        if (c.ha) {
            haNode();
        }
        app.fakeTool(kPkgTool, "", c.status);
        // toolCalls holds the calls of every case so far, so only the calls added by this run are
        // counted.
        size_t before = app.toolCalls(kPkgTool).size();
        auto r = precheck();
        auto calls = app.toolCalls(kPkgTool);
        if (c.ha) {
            // On an HA node the tool is asked once, with "version" and the package name; its exit
            // 0 means installed and refuses.
            ASSERT_EQ(calls.size(), before + 1) << c.what;
            EXPECT_EQ(calls.back(), "version Zettacove") << c.what;
        } else {
            EXPECT_EQ(calls.size(), before) << c.what;
        }
        if (c.refused) {
            expectRefused(r, "Remove Zettacove first.", "Failed to check if any conflict pkg exists.$", c.what);
        } else {
            expectAllBuiltPassed(r, c.what);
        }
    }
}

TEST_F(Precheck, DisasterRecovery)
{
    struct Case {
        const char *what;
        bool marker;          // "/tmp/.systemdr.running" (else the switch "runsystemdr")
        int skipOwner;        // -1: no skip file
        bool refused;
    } cases[] = {
        {"by marker", true, -1, true},
        {"by switch", false, -1, true},
        {"skipped by root", true, 0, false},
        {"skip file of a user", true, 1000, true},
    };
    for (const auto &c : cases) {
        app.remove("/tmp/.systemdr.running");
        app.remove("/tmp/.systemdr.not.running");
        app.remove("/tmp/.skip_dr_upgrade_check");
        // With the marker in use the switch is set to "no", so the refusal comes from the marker
        // alone.
        app.systemInfo({{"runsystemdr", c.marker ? "no" : "yes"}});
        if (c.marker) {
            app.writeFile("/tmp/.systemdr.running", "");
        }
        if (c.skipOwner >= 0) {
            app.writeFile("/tmp/.skip_dr_upgrade_check", "");
            // Only a skip file owned by root (uid 0) skips the check; uid 1000's file is ignored.
            ASSERT_EQ(chown(app.host("/tmp/.skip_dr_upgrade_check").c_str(), c.skipOwner, c.skipOwner), 0);
        }
        auto r = precheck();
        if (c.refused) {
            expectRefused(r, "Disaster recovery runs.<br>", "Failed to upgrade due to some reason in Q5DR.$", c.what);
        } else {
            expectAllBuiltPassed(r, c.what);
        }
    }
    // A link to root's file does not count either.
    app.writeFile("/tmp/.systemdr.running", "");
    app.writeFile("/tmp/root-file", "");
    app.remove("/tmp/.skip_dr_upgrade_check");
    // The skip file is a symbolic link to a root-owned file, and the check is not skipped.
    app.symlink("/tmp/root-file", "/tmp/.skip_dr_upgrade_check");
    expectRefused(precheck(), "Disaster recovery runs.<br>", "Failed to upgrade due to some reason in Q5DR.$", "link");
}

TEST_F(Precheck, VirtualInstances)
{
    for (int status : {0, 1}) {
        app.fakeTool(kDorxTool, "", status);
        auto r = precheck();
        auto calls = app.toolCalls(kDorxTool);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "--check-dorx-exist");
        // Exit 0 of "--check-dorx-exist" refuses; exit 1 passes.
        if (status == 0) {
            expectRefused(r, "Virtual instances exist.", "Failed to upgrade because DORX exists.$", "exit 0");
        } else {
            expectAllBuiltPassed(r, "exit 1");
        }
    }
}

TEST_F(Precheck, VideoPackageVersion)
{
    app.systemInfo({{"os_name", "NEXOS"}});
    struct Case {
        const char *version;
        bool refused;
    } cases[] = {
        {"3.0-1554", true},
        {"3.0-1555", false},
        {"3.0", true},
        {"3.0-9999-2", false},
    };
    for (const auto &c : cases) {
        app.keyValueFile(kReelhubInfo, {{"version", c.version}});
        auto r = precheck();
        if (c.refused) {
            expectRefused(r, "Video for NEXOS (on NEXOS).", "Version not enough: Reelhub$", c.version);
        } else {
            expectAllBuiltPassed(r, c.version);
        }
    }
    struct Broken {
        const char *what;
        const char *message;
    } broken[] = {
        {"unreadable", "Failed to get Reelhub's version \\[0x"},
        {"no version", "Failed to get Reelhub version from $"},
    };
    for (const auto &b : broken) {
        app.remove(kReelhubInfo);
        if (std::string(b.what) == "unreadable") {
            // The INFO path exists, but reading it fails.
            app.makeDir(kReelhubInfo);   // exists, but reads fail
        } else {
            // Readable, but with no version key: the logged version source is empty.
            app.keyValueFile(kReelhubInfo, {{"package", "Reelhub"}});
        }
        auto r = precheck();
        EXPECT_EQ(r.status, kRefused) << b.what;
        EXPECT_TRUE(logged(r, b.message)) << b.what << "\n" << allLines(r.syslog);
        EXPECT_TRUE(logged(r, "Failed to parse version to update$")) << b.what;
        expectEmptyReason(b.what);
    }
}

// Patch texts with conversions the check does not fill are placed as they stand.
TEST_F(Precheck, ForeignFormatsArePlacedAsTheyStand)
{
    struct Case {
        const char *key;
        const char *text;
    } cases[] = {
        {"not_enough_version", "Update %n now."},
        {"not_enough_version", "Update to %s (%s)."},
        {"not_supported_pkg_for_duo", "Remove %d packages."},
        {"update_to_new_reelhub", "Video %s %s %s."},
        {"update_to_new_reelhub", "Video %s %-9999999s."},
    };
    // Each case replaces one text, then resets what earlier cases set (INFO, HA marker, build) and
    // sets up just the check that uses that key. The raw text must come back as the reason, and
    // the run must log that the text is no format and must not die of SIGSEGV.
    for (const auto &c : cases) {
        KeyValues texts = kTextsOfPatch;
        for (auto &t : texts) {
            if (t.first == c.key) {
                t.second = c.text;
            }
        }
        app.keyValueFile(kTexts, texts);
        std::string key = c.key;
        app.remove(kReelhubInfo);
        app.remove(sandbox::kHaRunning);
        build("7", "1", "15017");
        const char *message = "";
        // Build 2.0.7000 makes the version check refuse, so the replaced version text is the one
        // placed.
        if (key == "not_enough_version") {
            build("2", "0", "7000");
            message = "Version not enough$";
        } else if (key == "not_supported_pkg_for_duo") {
            haNode();
            app.fakeTool(kPkgTool, "", 0);
            message = "Failed to check if any conflict pkg exists.$";
        } else {
            // Version 3.0-1 is below the lowest accepted build, so the video check refuses.
            app.keyValueFile(kReelhubInfo, {{"version", "3.0-1"}});
            message = "Version not enough: Reelhub$";
        }
        auto r = precheck();
        EXPECT_NE(r.signal, SIGSEGV) << c.text;
        expectRefused(r, c.text, message, c.text);
        EXPECT_TRUE(logged(r, "Text " + key + " is no format")) << c.text << "\n" << allLines(r.syslog);
    }
}

}  // namespace
