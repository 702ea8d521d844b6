// What root runs, reads and stages of a patch, end to end, against a user
// who acts at the moment of an open in the patch (held there by the open
// watch): the owner of the patch folder's parent swaps the folder with a
// copy of his own, and a user who owns the patch folder or a program in it
// puts another program at the name between its check and its start.
#include "open_watch.h"
#include "update_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Where a user's program leaves its mark when it runs, as whom.
constexpr char kHisMark[] = "/tmp/his-program-ran";
std::string hisProgram()
{
    return std::string("#!/bin/sh\nid -u > ") + kHisMark + "\n";
}

// ---- the patch folder swapped ----

// Root's patch in "/volume1/share/patch", where "/volume1/share" is user
// 1000's; beside it the user's copy of the patch with his own
// "updater_manutil" and a checksum line for it.  He exchanges the two
// folders' names (renameat2 with RENAME_EXCHANGE) at the nth open of an
// entry of root's patch.
struct ExchangedPatch : Rig {
    static constexpr char kShare[] = "/volume1/share";
    static constexpr char kPatch[] = "/volume1/share/patch";
    static constexpr char kCopy[] = "/volume1/share/copy";
    static constexpr char kRootsMark[] = "/tmp/roots-tool-ran";

    ExchangedPatch()
    {
        patch_["updater_manutil"] = std::string("#!/bin/sh\necho \"$2\" > ") + kRootsMark + "\n";
        layOutPatch();
        a.writeFile(std::string(kPatchDir) + "/updater_manutil", patch_["updater_manutil"], 0755);
        a.makeDir(kShare, 0755);
        EXPECT_EQ(chown(a.host(kShare).c_str(), 1000, 1000), 0);
        RunResult moved = a.run({"/bin/sh", "-c",
                                 std::string("mv -T ") + kPatchDir + " " + kPatch + " && cp -a " + kPatch + " " + kCopy +
                                     " && chown -R 1000:1000 " + kCopy});
        EXPECT_EQ(moved.status, 0) << moved.err;
        // His copy: his program, with a line of its own in the checksum file.
        a.writeFile(std::string(kCopy) + "/updater_manutil", hisProgram(), 0755);
        std::string lines;
        for (const std::string &line : sandbox::splitLines(a.readFile(std::string(kPatch) + "/checksum.velm"))) {
            if (line.find(" updater_manutil ") == std::string::npos) {
                lines += line + "\n";
            }
        }
        a.writeFile(std::string(kCopy) + "/checksum.velm", lines + sandbox::checksumLine("updater_manutil", hisProgram()));
        for (const char *name : {"updater_manutil", "checksum.velm"}) {
            EXPECT_EQ(chown(a.host(std::string(kCopy) + "/" + name).c_str(), 1000, 1000), 0);
        }
        roots_ = treeOf(a, kPatch);
        his_ = treeOf(a, kCopy);
    }

    // The run, with the exchange at the nth open; false when the run made
    // fewer opens in root's patch.
    bool runExchangingAt(int nth)
    {
        UserAction user;
        user.act = [] {
            if (renameat2(AT_FDCWD, kPatch, AT_FDCWD, kCopy, RENAME_EXCHANGE) != 0) {
                _exit(60);
            }
        };
        OpenWatch watch(a, kPatch, {"", "", nth}, user);
        result_ = updateFrom(kPatch, {"-v", kVolume});
        watch.end();
        EXPECT_FALSE(watch.failed()) << watch.shown();
        opens_ = watch.shown();
        return watch.acted();
    }

    // His program never ran; the run read, ran and staged root's patch, or
    // failed as a changed patch fails before it wrote anything; neither
    // patch lost anything to the other.
    void expectRootsPatchOnly()
    {
        const RunResult &r = result_;
        EXPECT_FALSE(a.exists(kHisMark)) << "his program ran as uid " << a.readFile(kHisMark) << log_ << opens_;
        if (r.status == 0) {
            EXPECT_EQ(progressText(a), "R:0:");
            EXPECT_EQ(bootFiles(), newBootSet()) << log_;
            EXPECT_EQ(volumeFile("VelmUpgrade.tar"), "system archive 7500\n") << log_;
            EXPECT_EQ(volumeFile("VelmUpgradePackages/App.spk"), "app package") << log_;
            EXPECT_EQ(a.readFile(kRootsMark), "/volume1\n") << log_;
        } else {
            expectFailed(r, 19, 'A', "exchanged");
            EXPECT_TRUE(hasLine(r.syslog, "updater_manutil does not match its checksum line, not executed$")) << log_;
            EXPECT_EQ(bootFiles(), bootBefore_) << log_;
            EXPECT_FALSE(onVolume("VelmUpgrade.tar")) << log_;
            EXPECT_FALSE(a.exists(kRootsMark)) << log_;
        }
        Files roots = treeOf(a, kCopy);
        for (const auto &[name, content] : roots_) {
            if (r.status != 0 || !name.starts_with("packages/")) {
                EXPECT_EQ(roots[name], content) << name;
            }
        }
        EXPECT_EQ(treeOf(a, kPatch), his_);
    }

    Files roots_, his_;
    RunResult result_;
    std::string opens_;
};

// At each of the run's opens in root's patch in turn, the user exchanges
// the folders: root reads, runs and stages only its own checked bytes, or
// fails as a changed patch fails (19 at A, nothing written), and never runs
// his program.
TEST(PatchFolderExchanged, AtEachOpenRootKeepsToItsOwnPatch)
{
    int nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE("exchanged at open " + std::to_string(nth));
        ExchangedPatch t;
        if (!t.runExchangingAt(nth)) {
            break;
        }
        t.expectRootsPatchOnly();
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    // The patch's VERSION, programs, checksum file, images and archive.
    EXPECT_GT(nth, 40) << "the run made too few opens in its patch";
}

// ---- a program swapped between its check and its start ----

struct ByName {
    const char *what;
    const char *program;   // "uboot_do_upd.sh", or the flash tool
    enum Owner { Root, UserOwnsFolder, UserOwnsFile } owner;
};

void PrintTo(const ByName &c, std::ostream *os)
{
    *os << c.what;
}

class ProgramSwapped : public ::testing::TestWithParam<ByName>, public Rig {
protected:
    static constexpr char kRootsMark[] = "/tmp/roots-program-ran";
};

// The bootloader script and the vendor's flash tool run by their names in
// the update directory ("/bin/sh uboot_do_upd.sh", "./H2OFFT-Lx64").  A
// user who owns the patch folder renames his program onto the name once
// the program has been checked (at the run's own open of it); a user who
// owns the program rewrites it in place as the shell opens it.  Neither
// runs: the program is refused as one that does not match its line (19 at
// P for the script, the BIOS step's failure for the tool, rolled back).
// Root's own program in root's closed folder runs as it always has.
TEST_P(ProgramSwapped, OnlyRootsClosedPatchRunsItsProgramsByName)
{
    const ByName &c = GetParam();
    const bool script = std::string(c.program) == "uboot_do_upd.sh";
    const std::string roots = std::string("#!/bin/sh\necho root > ") + kRootsMark + "\nexit 0\n";
    if (script) {
        patch_["uboot_do_upd.sh"] = roots;
        layOutPatch();
    } else {
        flashKit(roots);
    }
    const std::string program = std::string(kPatchDir) + "/" + c.program;
    const std::string his = std::string(kPatchDir) + "/.his";
    UserAction user;
    OpenRule rule{c.program, "updater", 1};
    if (c.owner == ByName::UserOwnsFolder) {
        ASSERT_EQ(chown(a.host(kPatchDir).c_str(), 1000, 1000), 0);
        user.prepare = [his] {
            int fd = open(his.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
            const std::string text = hisProgram();
            if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0) {
                _exit(61);
            }
        };
        user.act = [his, program] {
            if (rename(his.c_str(), program.c_str()) != 0) {
                _exit(62);
            }
        };
    } else if (c.owner == ByName::UserOwnsFile) {
        ASSERT_EQ(chown(a.host(program).c_str(), 1000, 1000), 0);
        auto fd = std::make_shared<int>(-1);
        user.prepare = [fd, program] {
            *fd = open(program.c_str(), O_WRONLY);
            if (*fd < 0) {
                _exit(63);
            }
        };
        user.act = [fd] {
            const std::string text = hisProgram();
            if (ftruncate(*fd, 0) != 0 || pwrite(*fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
                close(*fd) != 0) {
                _exit(64);
            }
        };
        rule.opener = "sh|dash";
    }
    OpenWatch watch(a, kPatchDir, rule, user);
    RunResult r = update();
    watch.end();
    ASSERT_FALSE(watch.failed()) << watch.shown();
    EXPECT_FALSE(a.exists(kHisMark)) << "his program ran as uid " << a.readFile(kHisMark) << log_ << watch.shown();
    if (c.owner == ByName::Root) {
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_EQ(a.readFile(kRootsMark), "root\n") << log_;
        EXPECT_EQ(bootFiles(), newBootSet()) << log_;
    } else if (script) {
        expectFailed(r, 19, 'P', c.what);
        EXPECT_TRUE(hasLine(r.syslog, "VELMRedBootUpdCheckAndApply\\(\\d+\\): uboot_do_upd\\.sh does not match its "
                                      "checksum line, not executed$"))
            << log_;
        EXPECT_EQ(bootFiles(), bootBefore_) << log_;
    } else {
        expectFailed(r, 21, 'P', c.what);
        EXPECT_TRUE(hasLine(r.syslog, "flash kit not verified by checksum\\.velm$")) << log_;
        expectRolledBack(c.what);
    }
    if (c.owner != ByName::Root) {
        EXPECT_FALSE(a.exists(kRootsMark)) << log_;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramSwapped,
    ::testing::Values(ByName{"ScriptOfRootsClosedPatch", "uboot_do_upd.sh", ByName::Root},
                      ByName{"ScriptInAUsersFolder", "uboot_do_upd.sh", ByName::UserOwnsFolder},
                      ByName{"UsersScript", "uboot_do_upd.sh", ByName::UserOwnsFile},
                      ByName{"FlashToolOfRootsClosedPatch", "H2OFFT-Lx64", ByName::Root},
                      ByName{"FlashToolInAUsersFolder", "H2OFFT-Lx64", ByName::UserOwnsFolder},
                      ByName{"UsersFlashTool", "H2OFFT-Lx64", ByName::UserOwnsFile}),
    [](const ::testing::TestParamInfo<ByName> &info) { return std::string(info.param.what); });

}  // namespace
