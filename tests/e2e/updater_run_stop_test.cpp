// One update at a time, and a clean stop on a signal, end to end in the
// whole-update appliance: a second run started while one works, and
// SIGTERM, SIGINT or SIGHUP sent while an outside program of a known step
// runs (a wrapper around the program sends it, then lets the program do its
// work, and notes when it has finished).
#include "update_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class UpdateStop : public ::testing::Test, public Rig {
protected:
    // The whole run (with the program of its test points, if any), then
    // what is still mounted at the fixed names.
    RunResult updateAndLookAtMounts(const std::string &pointProgram = "")
    {
        bootBefore_ = bootFiles();
        RunResult r = a.run({"/bin/sh", "-c", rigScript("update_then_mounts.sh", {{"point_program", pointProgram}})},
                            "/", 60);
        log_ = allLines(r.syslog);
        return r;
    }

    static constexpr char kTool[] = "/upd@te/H2OFFT-Lx64";
};

// The run notices the signal at the next boundary of the step it came in,
// after the step's program has finished, and fails as that step fails: the
// images rolled back once they were touched, nothing left mounted, the
// panic setting back, the module gone, the failure in the progress file.
// An interrupt while the flash tool runs is ignored.
TEST_F(UpdateStop, SignalEndsTheRunAtTheNextBoundary)
{
    const std::string realCp = "/usr/libexec/real/cp", realXz = "/usr/libexec/real/xz";
    a.install("/usr/bin/cp", realCp);
    a.install("/usr/bin/xz", realXz);
    const std::string cksum = "shift 2; /usr/bin/cksum.posix \"$@\"";
    struct Case {
        const char *what;
        const char *signal;
        std::string program, pattern, work;
        int code;   // 0: the run completes
        char letter;
        bool rolledBack;
        bool bios;   // the run went through the BIOS step
    } cases[] = {
        {"backup", "HUP", kTestPoint, "*' backup '*", "true", 15, 'P', false, false},
        {"install", "TERM", "/usr/bin/cp", "*' zImage /tmp/bootmnt '*", realCp + " \"$@\"", 16, 'P', true, false},
        {"verification", "INT", "/usr/bin/cksum", "*' /tmp/bootmnt/zImage '*", cksum, 21, 'P', true, false},
        {"flash tool", "TERM", kTool, "*", "true", 21, 'P', true, true},
        {"staging", "TERM", "/usr/bin/xz", "*' -cd '*", realXz + " \"$@\"", 26, 'C', true, true},
        {"flash tool, interrupt", "INT", kTool, "*", "true", 0, 'R', false, true},
    };
    for (const Case &c : cases) {
        std::string what = std::string("SIG") + c.signal + " during the " + c.what;
        SCOPED_TRACE(what);
        a.cksumTool();
        a.fakeToolScript("/usr/bin/cp", "exec " + realCp + " \"$@\"");
        a.fakeToolScript("/usr/bin/xz", "exec " + realXz + " \"$@\"");
        a.fakeTool(kTool);
        a.remove("/.sandbox/stop.sent");
        a.remove("/.sandbox/stop.children");
        a.remove("/.sandbox/stop.matches");
        size_t rmmodBefore = a.toolCalls("/sbin/rmmod").size();
        stopDuring(c.program, c.pattern, c.signal, c.work);
        flashKit(a.readFile(kTool));   // the tool as it now is, vouched for by its line
        RunResult r = updateAndLookAtMounts(c.program == kTestPoint ? kTestPoint : "");
        EXPECT_EQ(r.out, "") << what;   // nothing mounted
        EXPECT_EQ(a.readFile("/.sandbox/stop.children"), "finished\n") << what << "\n" << log_;
        EXPECT_EQ(a.readKernelEntry("hardlockup_panic"), "1") << what;
        EXPECT_EQ(a.toolCalls("/sbin/rmmod").size(), rmmodBefore + (c.bios ? 1 : 0)) << what;
        if (c.code == 0) {
            EXPECT_EQ(r.status, 0) << log_;
            EXPECT_EQ(progressText(a), "R:0:");
            EXPECT_FALSE(hasLine(r.syslog, "stopped by")) << log_;
            EXPECT_EQ(bootFiles().at("zImage"), kNewImages.at("zImage"));
            continue;
        }
        expectFailed(r, c.code, c.letter, what);
        EXPECT_TRUE(hasLine(r.syslog, std::string("^updater\\.cpp:\\d+ stopped by SIG") + c.signal +
                                          ", the update fails at this step$"))
            << log_;
        EXPECT_EQ(bootFiles(), bootBefore_) << what << "\n" << log_;
        if (c.rolledBack) {
            expectRolledBack(what);
            EXPECT_TRUE(hasLine(r.syslog, "Restoring \\[zImage\\]")) << log_;
        }
        EXPECT_TRUE(a.exists(std::string(kPatchDir) + "/hda1.tgz")) << what;
    }
}

// A stream of stop signals from the moment the settle begins (two loops
// that send SIGHUP and SIGTERM as fast as they can): the five seconds of the
// settle end at the first signal, and the run fails at the boundary that
// follows, rolling back, however many more signals come.
TEST_F(UpdateStop, SignalStormDuringTheSettle)
{
    layOutPatch();
    bootBefore_ = bootFiles();
    a.writeFile("/.sandbox/storm", rigScript("storm_sender.sh"), 0755);
    const std::string script = rigScript("signal_storm.sh");
    RunResult r = a.run({"/bin/sh", "-c", script}, "/", 60);
    log_ = allLines(r.syslog);
    expectFailed(r, 21, 'P', "signal storm");
    EXPECT_TRUE(hasLine(r.syslog, "^updater\\.cpp:\\d+ stopped by SIG(HUP|TERM), the update fails at this step$")) << log_;
    EXPECT_EQ(bootFiles(), bootBefore_) << log_;
    expectRolledBack("signal storm");
    long long start = std::stoll("0" + a.readFile("/.sandbox/storm.start"));
    long long end = std::stoll("0" + a.readFile("/.sandbox/storm.end"));
    ASSERT_GT(start, 0);
    // The rollback after the settle's boundary takes a fraction of a
    // second; the settle alone would take five.
    EXPECT_LT((end - start) / 1000000, 2000) << "ms from the first signal to the end of the run\n" << log_;
}

// Two runs started together: the second finds the lock held while the
// first installs, ends at once with 21 and leaves the first's report files
// as they were; the first goes its own way, to the old images after failing
// verifications, or to the new ones.
TEST_F(UpdateStop, SecondRunEndsAtOnce)
{
    // The first run waits in its first status dump (boot partition 2
    // mounted) until the second has ended, at most five seconds.
    a.fakeToolScript(kDump, rigScript("hold_first_run.sh"));
    const std::string script = rigScript("two_runs.sh");
    struct Case {
        const char *what;
        bool verifies;
        int first;
    } cases[] = {{"failing verification", false, 21}, {"good patch", true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.verifies) {
            a.cksumTool();
        } else {
            a.fakeToolScript("/usr/bin/cksum", rigScript("cksum_bad_passes.sh", {{"bad_file", ""}, {"bad_passes", ""}}));
        }
        for (const char *f : {"first-in", "second-done", "first.rc", "second.rc"}) {
            a.remove(std::string("/.sandbox/") + f);
        }
        layOutPatch();
        Files before = bootFiles();
        RunResult r = a.run({"/bin/sh", "-c", script}, "/", 60);
        log_ = allLines(r.syslog);
        EXPECT_EQ(a.readFile("/.sandbox/second.rc"), "21\n") << log_;
        EXPECT_EQ(a.readFile("/.sandbox/first.rc"), std::to_string(c.first) + "\n") << log_;
        EXPECT_TRUE(hasLine(r.syslog, "another update is running \\(/run/updater/update\\.lock is locked\\), "
                                      "this one ends at once; it is held by pid [0-9]+ \\(updater\\)$"))
            << log_;
        EXPECT_EQ(a.readFile("/.sandbox/report.after"), a.readFile("/.sandbox/report.before"));
        if (c.verifies) {
            EXPECT_EQ(progressText(a), "R:0:");
            Files want = kNewImages;
            want["checksum.velm"] = sandbox::checksumLine("zImage", kNewImages.at("zImage")) +
                                    sandbox::checksumLine("rd.gz", kNewImages.at("rd.gz")) +
                                    sandbox::checksumLine("grub_cksum.velm", kNewImages.at("grub_cksum.velm"));
            EXPECT_EQ(bootFiles(), want) << log_;
        } else {
            EXPECT_EQ(progressText(a), "P:-21:");
            EXPECT_EQ(bootFiles(), before) << log_;
        }
    }
}

}  // namespace
