// The switches read fixed system files and markers under /tmp, so they are
// exercised inside the sandbox appliance, one fresh process (and so fresh
// process-wide caches) per run.
#include "qarnc.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The model's defaults file is read by the key test and by every switch here except the systemdr
// one, which reads kSystem.
constexpr const char kDefaults[] = "/etc.defaults/velminfo.conf";
constexpr const char kSystem[] = "/etc/velminfo.conf";

// Runs fn in the appliance and gives what it printed.
std::string runPrinting(sandbox::Appliance &a, const std::function<void()> &fn)
{
    // Each run is a fresh process inside the appliance, so per-process caches start empty every
    // time; the function's return value becomes r.status.
    sandbox::RunResult r = a.runFunction([&fn] {
        fn();
        // Flushing before the return makes everything printed reach r.out.
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Creates an empty file inside the appliance (from inside a run).
void touchInside(const char *path)
{
    // O_TRUNC empties an existing file too; only the marker's presence matters.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        close(fd);
    }
}

// Only yes counts, in any case, with trailing blanks or surrounding double quotes allowed; a
// longer value, an empty value, a commented or absent key and a null key all give 0.
TEST(ConfKeyIsYes, ValuesOfTheModelFile)
{
    sandbox::Appliance a;
    a.writeFile(kDefaults,
                "lower=yes\n"
                "mixed=Yes\n"
                "upper=YES\n"
                "no=no\n"
                "blanks=yes   \n"
                "quoted=\"yEs\"\n"
                "four=yess\n"
                "long=yesyesyes\n"
                "empty=\n"
                "#commented=yes\n");
    std::string out = runPrinting(a, [] {
        for (const char *key : {"lower", "mixed", "upper", "no", "blanks", "quoted", "four", "long",
                                "empty", "commented", "absent"}) {
            printf("%s=%d\n", key, QARNCConfKeyIsYes(key));
        }
        printf("null=%d\n", QARNCConfKeyIsYes(nullptr));
    });
    EXPECT_EQ(out,
              "lower=1\nmixed=1\nupper=1\nno=0\nblanks=1\nquoted=1\nfour=0\nlong=0\n"
              "empty=0\ncommented=0\nabsent=0\nnull=0\n");
}

TEST(ConfSwitches, EachSwitchItsKeyAndComparison)
{
    sandbox::Appliance a;
    // Mixed case turns on the switches that ignore case, and only those.
    a.writeFile(kDefaults,
                "ali_orx=Yes\nplugnest=YES\nsupportraid=yEs\nsupport_disk_compatibility=Yes\n"
                "support_velmdrive_ability=YES\nblockm2sata=Yes\nroot_on_isolated_disk=YES\n"
                "support_disk_status_debug=yes\nsupport_multipath=Yes\nsupportnvme=YES\n"
                "supportsas=Yes\nsupportuart2=Yes\nvelmbios=kvmx64\n");
    // Prints the thirteen answers as one string of digits, in the order of the calls.
    auto printAll = [] {
        printf("%d%d%d%d%d%d%d%d%d%d%d%d%d\n", QARNCConfIsAliOrx(), QARNCConfIsPlugnest(),
               QARNCConfSupportRaid(), QARNCSupportDiskCompatibility(), QARNCSupportOwnDriveAbility(),
               QARNCSupportBlockM2Sata(), QARNCSupportRootOnIsolatedDisk(), QARNCSupportDiskStatusDebug(),
               QARNCSupportMultipath(), QARNCSupportNvme(), QARNCSupportSas(), QARNCSupportUart2(),
               QARNCIsVirtualPlatform());
    };
    // Every value is a mixed-case yes except velmbios, so the 0s for ali_orx (first) and
    // supportuart2 (twelfth) show that these two compare case-sensitively, while the other ten
    // accept any case and kvmx64 marks a virtual platform.
    EXPECT_EQ(runPrinting(a, printAll), "0111111111101\n");

    a.writeFile(kDefaults, "ali_orx=yes\nsupportuart2=yes\nvelmbios=bromolow\n");
    // Lowercase yes turns those two on; the other keys are absent and bromolow is not a virtual
    // platform name.
    EXPECT_EQ(runPrinting(a, printAll), "1000000000010\n");

    a.writeFile(kDefaults, "");
    EXPECT_EQ(runPrinting(a, printAll), "0000000000000\n");
}

TEST(ConfSwitches, VirtualPlatformNames)
{
    sandbox::Appliance a;
    const struct {
        const char *line;
        int want;
    } cases[] = {
        {"velmbios=kvmx64", 1},
        {"velmbios=kvmx64   ", 1},
        {"velmbios=nextkvmx64", 1},
        {"velmbios=kvmcloud", 1},
        {"velmbios=kvm", 0},
        {"velmbios=kvmx64x", 0},
        {"velmbios=KVMX64", 0},
        {"velmbios=nextkvmx64nextkvmx64", 0},
    };
    // Each case is a new process, so one case's cached answer cannot reach the next; kvmx64,
    // nextkvmx64 and kvmcloud are accepted, and a shorter, longer, uppercase or repeated name is
    // not.
    for (const auto &c : cases) {
        a.writeFile(kDefaults, std::string(c.line) + "\n");
        EXPECT_EQ(runPrinting(a, [] { printf("%d", QARNCIsVirtualPlatform()); }), std::to_string(c.want))
            << c.line;
    }
}

TEST(ConfSwitches, AnswerIsKeptForTheProcess)
{
    sandbox::Appliance a;
    a.writeFile(kDefaults, "plugnest=no\nsupportnvme=no\n");
    std::string out = runPrinting(a, [] {
        printf("%d%d", QARNCConfIsPlugnest(), QARNCSupportNvme());
        // Rewriting the defaults mid-run shows which answers are cached: both named switches still
        // give 0 afterwards, while QARNCConfKeyIsYes sees the new yes.
        FILE *fp = fopen(kDefaults, "w");
        fputs("plugnest=yes\nsupportnvme=yes\n", fp);
        fclose(fp);
        // The named switches keep their first answer; the plain test reads anew.
        printf(" %d%d %d\n", QARNCConfIsPlugnest(), QARNCSupportNvme(), QARNCConfKeyIsYes("plugnest"));
    });
    EXPECT_EQ(out, "00 00 1\n");
}

TEST(ConfSupportDualHead, KeyThenMarkerDecides)
{
    sandbox::Appliance a;
    a.writeFile(kDefaults, "support_dual_head=YES\n");
    // A yes key, with its case ignored, turns the switch on and leaves /tmp/.dualhead behind.
    EXPECT_EQ(runPrinting(a, [] { printf("%d", QARNCConfSupportDualHead()); }), "1");
    EXPECT_TRUE(a.exists("/tmp/.dualhead"));
    EXPECT_FALSE(a.exists("/tmp/.not.dualhead"));

    // The marker now beats the key, in every later process.
    a.writeFile(kDefaults, "support_dual_head=no\n");
    // With that marker present, a no key is overridden even in a new process.
    EXPECT_EQ(runPrinting(a, [] { printf("%d", QARNCConfSupportDualHead()); }), "1");

    a.remove("/tmp/.dualhead");
    // Without a marker the no key decides, and the opposite marker is left instead.
    EXPECT_EQ(runPrinting(a, [] { printf("%d", QARNCConfSupportDualHead()); }), "0");
    EXPECT_TRUE(a.exists("/tmp/.not.dualhead"));

    // Within a process the first answer stays, whatever the markers say later.
    std::string out = runPrinting(a, [] {
        // Here /tmp/.not.dualhead from the previous run is present and the key says no; swapping
        // the markers after the first call leaves the second answer at 0, because the process
        // keeps its first result.
        printf("%d", QARNCConfSupportDualHead());
        unlink("/tmp/.not.dualhead");
        touchInside("/tmp/.dualhead");
        printf("%d", QARNCConfSupportDualHead());
    });
    EXPECT_EQ(out, "00");
}

TEST(ConfSupportDualHead, MarkersNotLeftByRootAreIgnored)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    sandbox::Appliance a;
    a.writeFile(kDefaults, "support_dual_head=no\n");
    a.writeFile("/tmp/planted", "");
    // A symbolic link at /tmp/.dualhead does not count as a yes marker, even though it points at a
    // file this root test wrote, so the no key decides.
    a.symlink("/tmp/planted", "/tmp/.dualhead");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", QARNCConfSupportDualHead()); }), "0");

    a.remove("/tmp/.dualhead");
    // Clears whatever the previous run left, so the next step starts from the planted marker
    // alone.
    a.remove("/tmp/.not.dualhead");
    a.writeFile("/tmp/.dualhead", "");
    ASSERT_EQ(chown(a.host("/tmp/.dualhead").c_str(), 1000, 1000), 0);
    // A plain empty file at /tmp/.dualhead, owned by uid 1000, is ignored too.
    EXPECT_EQ(runPrinting(a, [] { printf("%d", QARNCConfSupportDualHead()); }), "0");

    // A planted "no" marker cannot turn the switch off either.
    a.remove("/tmp/.dualhead");
    a.remove("/tmp/.not.dualhead");
    a.writeFile(kDefaults, "support_dual_head=yes\n");
    a.writeFile("/tmp/.not.dualhead", "");
    ASSERT_EQ(chown(a.host("/tmp/.not.dualhead").c_str(), 1000, 1000), 0);
    // Likewise a user-owned no marker cannot override a yes key.
    EXPECT_EQ(runPrinting(a, [] { printf("%d", QARNCConfSupportDualHead()); }), "1");
}

// A marker that is a second name of a root file counts as absent, and the
// marker that root then leaves takes the place of whatever another user put
// at its name: that is moved aside whole, and root's own empty file, with one
// link and mode 0644, answers the next call.
TEST(ConfSwitchMarkers, ForeignEntriesAreMovedAsideForRootsOwn)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    struct Plant {
        const char *what;
        std::function<void(sandbox::Appliance &, const std::string &)> at;
    };
    const std::vector<Plant> plants = {
        {"user's file",
         [](sandbox::Appliance &a, const std::string &p) {
             a.writeFile(p, "mine", 0666);
             ASSERT_EQ(chown(a.host(p).c_str(), 1000, 1000), 0);
         }},
        {"hard link to a root file",
         [](sandbox::Appliance &a, const std::string &p) {
             a.writeFile("/etc/rootfile", "mine");
             ASSERT_EQ(link(a.host("/etc/rootfile").c_str(), a.host(p).c_str()), 0);
         }},
        {"link to a root file", [](sandbox::Appliance &a, const std::string &p) {
             a.writeFile("/etc/rootfile", "mine");
             a.symlink("/etc/rootfile", p);
         }},
        {"FIFO", [](sandbox::Appliance &a, const std::string &p) { ASSERT_EQ(mkfifo(a.host(p).c_str(), 0666), 0); }},
        {"user's directory",
         [](sandbox::Appliance &a, const std::string &p) {
             a.writeFile(p + "/inside", "mine");
             ASSERT_EQ(chown(a.host(p).c_str(), 1000, 1000), 0);
         }},
    };
    struct Switch {
        const char *yes, *no, *file, *key;
        int (*ask)();
    };
    const Switch switches[] = {
        {"/tmp/.dualhead", "/tmp/.not.dualhead", kDefaults, "support_dual_head", QARNCConfSupportDualHead},
        {"/tmp/.systemdr.running", "/tmp/.systemdr.not.running", kSystem, "runsystemdr", QARNCConfSystemdrRunning},
    };
    sandbox::Appliance a;
    // All twenty combinations of switch, key value and plant are tried; the plant always sits at
    // the marker that the key's answer would make root write.
    for (const Switch &sw : switches) {
        for (bool yes : {true, false}) {
            for (const Plant &p : plants) {
                const std::string marker = yes ? sw.yes : sw.no;
                const std::string other = yes ? sw.no : sw.yes;
                std::string what = marker + ", " + p.what;
                // Emptying /tmp first removes the markers and moved-aside entries of the previous
                // combination, so exactly one moved-aside entry can be counted below.
                for (const auto &e : std::filesystem::directory_iterator(a.host("/tmp"))) {
                    a.remove("/tmp/" + e.path().filename().string());
                }
                a.remove("/etc/rootfile");
                a.writeFile(sw.file, std::string(sw.key) + "=" + (yes ? "yes" : "no") + "\n");
                p.at(a, marker);
                // The other marker as a hard link answers nothing either.
                a.writeFile("/etc/otherfile", "");
                ASSERT_EQ(link(a.host("/etc/otherfile").c_str(), a.host(other).c_str()), 0);
                auto ask = sw.ask;
                // The return value becomes the exit status, so status is the switch's answer.
                sandbox::RunResult r = a.runFunction([ask] { return ask(); });
                EXPECT_EQ(r.status, yes ? 1 : 0) << what << "\n" << sandbox::allLines(r.syslog);
                // The marker path must now hold root's own file, and the planted entry must exist
                // exactly once elsewhere, at the path named in the syslog message.
                EXPECT_EQ(sandbox::fileForm(a, marker), sandbox::kRootsOwnFile) << what;
                auto aside = sandbox::movedAside(a, marker);
                ASSERT_EQ(aside.size(), 1u) << what;
                EXPECT_TRUE(sandbox::hasLine(r.syslog, "^file_claim_for_root\\.cpp:\\d+ A foreign entry at " + marker +
                                                           " was moved aside to " + aside[0] + "$"))
                    << what << "\n" << sandbox::allLines(r.syslog);
                const std::string form = sandbox::fileForm(a, aside[0]);
                // rfind at position 0 is a prefix test on the form; a FIFO has no content to
                // compare, and a directory is checked through the file it held.
                if (form.rfind("directory", 0) == 0) {
                    EXPECT_EQ(a.readFile(aside[0] + "/inside"), "mine") << what;
                } else if (form.rfind("fifo", 0) != 0) {
                    EXPECT_EQ(a.readFile(aside[0]), "mine") << what;
                }
                // Root's marker answers now, whatever the key says.
                a.writeFile(sw.file, std::string(sw.key) + "=" + (yes ? "no" : "yes") + "\n");
                r = a.runFunction([ask] { return ask(); });
                EXPECT_EQ(r.status, yes ? 1 : 0) << what << ", second call";
            }
        }
    }
}

TEST(ConfSystemdrRunning, MarkersAreLookedAtOnEveryCall)
{
    sandbox::Appliance a;
    // The key lives in the running system's file, not the model's.
    a.writeFile(kDefaults, "runsystemdr=yes\n");
    // The two files disagree, so the answer shows which one is read: the no in kSystem wins.
    a.writeFile(kSystem, "runsystemdr=no\n");
    std::string out = runPrinting(a, [] {
        printf("%d", QARNCConfSystemdrRunning());
        printf("%d", access("/tmp/.systemdr.not.running", F_OK) == 0);
        unlink("/tmp/.systemdr.not.running");
        FILE *fp = fopen(kSystem, "w");
        fputs("runsystemdr=Yes\n", fp);
        fclose(fp);
        // With no marker present the key is read again, and its mixed-case Yes counts, leaving the
        // running marker.
        printf("%d", QARNCConfSystemdrRunning());
        printf("%d", access("/tmp/.systemdr.running", F_OK) == 0);
        // The marker now answers, not the key.
        fp = fopen(kSystem, "w");
        fclose(fp);
        // The key file is now empty yet the answer stays 1; unlike the dual-head switch, the
        // earlier answer of 0 was not kept for the process.
        printf("%d\n", QARNCConfSystemdrRunning());
    });
    // The expected digits are: 0 from the key, 1 for the not-running marker, 1 from the new key, 1
    // for the running marker, and 1 from the marker alone.
    EXPECT_EQ(out, "01111\n");
}

}  // namespace
