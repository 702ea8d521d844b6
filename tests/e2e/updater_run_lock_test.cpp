// Who may work while a run, or a killed run's program, still writes: end to
// end in the whole-update appliance.  An update is killed (SIGKILL) while a
// program it started is held running; whatever starts meanwhile ends at once
// with 21 and touches neither boot partition 2 nor the report files, and
// once the program has ended the next one does its work.
#include "update_rig.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using e2e::kRealCp;

// Shell lines that wait (at most ten seconds) until the process whose pid
// the file holds has ended: a program that writes its last mark still
// holds what it holds until it has exited.
std::string waitGone(const std::string &pidFile)
{
    return "i=0; while [ -e /proc/$(cat " + pidFile + ") ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
}

// The report files of the runs, as they stand.
constexpr char kReport[] = "report() { for f in /tmp/update.progress /tmp/update.message /var/log/velmupdate.log; do\n"
                           "  echo \"== $f\"; cat $f 2>/dev/null; done; }\n";

class HooksBesideAKilledRun : public ::testing::Test, public Rig {};

// The update killed while its install copy still writes boot partition 2:
// -k pre and -k post started meanwhile end with 21 before any row and any
// report file, the copy ends on the mounted partition, and the -k pre after
// it clears the dead run's mount and runs its rows.
TEST_F(HooksBesideAKilledRun, EndWith21UntilTheCopyEnds)
{
    a.install("/usr/bin/cp", kRealCp);
    stopDuring("/usr/bin/cp", "*' zImage /tmp/bootmnt '*", "KILL",
               shellWaitFor("/.sandbox/release") + "grep -c ' /tmp/bootmnt ' /proc/mounts > /.sandbox/copy.mounted\n" +
                   kRealCp + " \"$@\"");
    layOutPatch();
    const std::string script = std::string(kReport) +
                               "/upd@te/updater -v /volume1; echo $? > /.sandbox/kill.rc\n"
                               "report > /.sandbox/report.before\n"
                               "/upd@te/updater -k pre; echo $? > /.sandbox/pre.rc\n"
                               "/upd@te/updater -k post; echo $? > /.sandbox/post.rc\n"
                               "report > /.sandbox/report.after\n"
                               "[ -e /.sandbox/stop.children ] && echo 'the copy ended too soon' >&2\n"
                               ": > /.sandbox/release\n" +
                               shellWaitFor("/.sandbox/stop.children") +
                               "/upd@te/updater -k pre; rc=$?\n"
                               "grep -c ' /tmp/bootmnt ' /proc/mounts\n"
                               "exit $rc\n";
    RunResult r = a.run({"/bin/sh", "-c", script}, "/", 120);
    log_ = allLines(r.syslog);
    EXPECT_EQ(r.err.find("too soon"), std::string::npos) << r.err;
    EXPECT_EQ(a.readFile("/.sandbox/kill.rc"), "137\n");
    EXPECT_EQ(a.readFile("/.sandbox/pre.rc"), "21\n") << log_;
    EXPECT_EQ(a.readFile("/.sandbox/post.rc"), "21\n") << log_;
    // The killed run is gone: its copy holds the lock.
    EXPECT_EQ(countLines(r.syslog, "^updater\\.cpp:[0-9]+ another update is running \\(/run/updater/update\\.lock is "
                                   "locked\\), this one ends at once; it is held by pid [0-9]+ \\(cp\\)$"),
              2)
        << log_;
    EXPECT_EQ(a.readFile("/.sandbox/report.after"), a.readFile("/.sandbox/report.before"));
    // The copy ended with boot partition 2 still mounted under it.
    EXPECT_EQ(a.readFile("/.sandbox/copy.mounted"), "1\n") << log_;

    // Only the last -k pre ran rows: the table's rows up to the system's
    // build, each once.
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(r.out, "0\n") << log_;
    EXPECT_EQ(countLines(r.syslog, "^updater_hook\\.cpp:[0-9]+ execute hook action for version: 25000$"), 1) << log_;
    EXPECT_EQ(countLines(r.syslog, "^updater_hook\\.cpp:[0-9]+ execute hook action for version: 23722$"), 1) << log_;
    // The dead run's mount went before the first row, the vault's, which
    // mounts boot partition 2 itself.
    const auto at = [&r](const std::string &pattern) {
        for (size_t i = 0; i < r.syslog.size(); ++i) {
            if (hasLine({r.syslog[i]}, pattern)) {
                return i;
            }
        }
        return r.syslog.size();
    };
    const size_t cleared = at("/tmp/bootmnt is still mounted by a holder of the install lock that died: unmounting it$");
    EXPECT_LT(cleared, r.syslog.size()) << log_;
    EXPECT_LT(cleared, at("execute hook action for version: 23722$")) << log_;
    EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0");
}

// A program that the patch carries, and how the run starts it.
struct PatchTool {
    const char *name;
    bool program;         // run without a shell (it must be executable)
    const char *holder;   // the program that holds the run lock while it works (a pattern)
};

void PrintTo(const PatchTool &t, std::ostream *os)
{
    *os << t.name;
}

class PatchToolOfAKilledRun : public ::testing::WithParamInterface<PatchTool>, public ::testing::Test, public Rig {};

// The update killed while the patch's tool works: a rerun started meanwhile
// ends with 21 and starts no second copy of the tool; once the tool has
// ended a rerun completes.
TEST_P(PatchToolOfAKilledRun, RerunEndsWith21UntilTheToolEnds)
{
    const PatchTool &tool = GetParam();
    stopper();
    // Its first call kills the run and works until it is released.
    const std::string body = std::string("#!/bin/sh\n"
                                         "echo x >> /.sandbox/tool.calls\n"
                                         "[ -e /.sandbox/tool.running ] && echo twice >> /.sandbox/tool.twice\n"
                                         ": > /.sandbox/tool.running\n"
                                         "if [ $(wc -l < /.sandbox/tool.calls) -eq 1 ]; then\n"
                                         "  echo $$ > /.sandbox/first.pid\n"
                                         "  ") +
                             kStopper + " KILL\n  " + shellWaitFor("/.sandbox/release") +
                             "  rm -f /.sandbox/tool.running; : > /.sandbox/first.ended; exit 0\n"
                             "fi\n"
                             "rm -f /.sandbox/tool.running\n";
    const std::string path = std::string(kPatchDir) + "/" + tool.name;
    patch_[tool.name] = body;
    layOutPatch();
    if (tool.program) {
        a.writeFile(path, body, 0755);
    }
    const std::string script = "/upd@te/updater -v /volume1; echo $? > /.sandbox/kill.rc\n"
                               "/upd@te/updater -v /volume1; echo $? > /.sandbox/probe.rc\n"
                               "[ -e /.sandbox/first.ended ] && echo 'the tool ended before the probe' >&2\n"
                               ": > /.sandbox/release\n" +
                               shellWaitFor("/.sandbox/first.ended") + waitGone("/.sandbox/first.pid") +
                               "/upd@te/updater -v /volume1\n";
    bootBefore_ = bootFiles();
    RunResult r = a.run({"/bin/sh", "-c", script}, "/", 120);
    log_ = allLines(r.syslog);
    EXPECT_EQ(r.err.find("before the probe"), std::string::npos) << r.err;
    EXPECT_EQ(a.readFile("/.sandbox/kill.rc"), "137\n");
    EXPECT_EQ(a.readFile("/.sandbox/probe.rc"), "21\n") << log_;
    EXPECT_TRUE(hasLine(r.syslog, "another update is running \\(/run/updater/update\\.lock is locked\\), this one ends "
                                  "at once; it is held by pid [0-9]+ \\(" + std::string(tool.holder) + "\\)$"))
        << log_;
    // Once by the killed run, once by the run that completed; never two at once.
    EXPECT_EQ(a.readFile("/.sandbox/tool.calls"), "x\nx\n") << log_;
    EXPECT_FALSE(a.exists("/.sandbox/tool.twice"));
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(progressText(a), "R:0:");
    EXPECT_EQ(bootFiles(), newBootSet()) << log_;
    EXPECT_EQ(volumeFile("VelmUpgrade.tar"), "system archive 7500\n");
}

// Run from its checked descriptor, the per-update tool (a script here)
// shows as its interpreter.
INSTANTIATE_TEST_SUITE_P(Tools, PatchToolOfAKilledRun,
                         ::testing::Values(PatchTool{"uboot_do_upd.sh", false, "sh"},
                                           PatchTool{"updater_manutil", true, "(dash|sh)"}),
                         [](const ::testing::TestParamInfo<PatchTool> &info) {
                             return std::string(info.param.program ? "PerUpdateTool" : "BootloaderScript");
                         });

}  // namespace
