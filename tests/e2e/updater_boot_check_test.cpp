// The check of boot partition 2's filesystem before a run writes it, end to
// end: every update run checks it (not only the repair of a run that died),
// damaged as real filesystems are; the checker runs under a time limit and
// never outlives the run; and a run refused because another process holds
// the run lock names that process.
#include "boot_partition.h"
#include "staged_update.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr char kBootDevice[] = "/dev/velmboot2";
constexpr char kE2fsck[] = "/sbin/e2fsck";
// The normal run's line, and the repair's, before the exit status.
constexpr char kCheckedLine[] = "boot partition 2 \\(/dev/velmboot2\\) checked with e2fsck -fy /dev/velmboot2, exit "
                                "status ";
constexpr char kCheckedAfterDeadRunLine[] = "boot partition 2 \\(/dev/velmboot2\\) was being written by an update "
                                            "that did not finish: checked with e2fsck -fy /dev/velmboot2, exit status ";

// The files of a boot partition without what a checker put in lost+found.
Files withoutLostFound(Files files)
{
    std::erase_if(files, [](const auto &f) { return f.first.starts_with("lost+found/"); });
    return files;
}

// A boot partition 2 of 16 MiB: big enough for ext2's first backup
// superblock (its second block group begins at block 8193).
struct CheckedBootRig : Rig {
    CheckedBootRig() : Rig(kOldImages, 16 * 1024) {}

    std::string loop() const { return a.diskLoopDevice("velmboot2"); }

    // The run killed while it verified the new images (its backup
    // finished): boot partition 2 holds the new images, and the next run
    // repairs it from the backup first.
    void deadRun()
    {
        stopDuring("/usr/bin/cksum", "*' -o 3 /tmp/bootmnt/'*", "KILL", "shift 2\nexec /usr/bin/cksum.posix \"$@\"");
        ASSERT_NE(update().status, 0) << log_;
        ASSERT_TRUE(onVolume("velmb@ckup/backup.complete")) << log_;
        waitForTheRunLock();
        waitUntilUnmounted(loop());
    }

    // A shell line run on the host over the unmounted partition ($D).
    void damage(const std::string &line) const
    {
        HostOutput h = hostCommand("D=" + loop() + "; { " + line + "; } >/dev/null 2>&1; echo $?");
        ASSERT_EQ(h.out, "0\n") << line;
    }

    // What e2fsck -fy makes of the partition as it is, on a copy.
    std::string checkerStatusOnACopy() const
    {
        const std::string copy = a.base() + "/velmboot2.copy";
        return hostCommand("cp " + loop() + " " + copy + " && /sbin/e2fsck -fy " + copy + " >/dev/null 2>&1; echo $?;"
                           " rm -f " + copy).out;
    }

    // A completed update: the new images on boot partition 2 (beside what
    // the checker put in lost+found), none of the run's folders, no record.
    void expectCompleted(const RunResult &r, const std::string &what)
    {
        EXPECT_EQ(r.status, 0) << what << "\n" << log_;
        EXPECT_EQ(progressText(a), "R:0:") << what;
        EXPECT_EQ(withoutLostFound(bootFiles()), newBootSet()) << what << "\n" << log_;
        for (const char *own : {"velmb@ckup", "velmst@ging", "velmpr@vious"}) {
            EXPECT_FALSE(onVolume(own)) << what << ": " << own;
        }
        EXPECT_FALSE(a.exists("/var/lib/updater/run.record")) << what;
    }
};

// A row of a table of cases, in a normal run or in the run after a dead
// one, and every row of the table in both.
template <typename Row>
struct InRun {
    Row row;
    bool afterDeadRun;
};

template <typename Row>
void PrintTo(const InRun<Row> &r, std::ostream *os)
{
    *os << r.row.name << (r.afterDeadRun ? " after a dead run" : " in a normal run");
}

template <typename Row, size_t N>
std::vector<InRun<Row>> inBothRuns(const Row (&rows)[N])
{
    std::vector<InRun<Row>> all;
    for (bool afterDeadRun : {false, true}) {
        for (const Row &r : rows) {
            all.push_back({r, afterDeadRun});
        }
    }
    return all;
}

template <typename Row>
std::string inRunName(const ::testing::TestParamInfo<InRun<Row>> &info)
{
    return std::string(info.param.row.name) + (info.param.afterDeadRun ? "_AfterADeadRun" : "_InANormalRun");
}

// ---- boot partition 2 damaged as real filesystems are ----

struct Damage {
    const char *name;
    const char *line;   // on the host, over the unmounted partition $D
    int checker;        // what e2fsck -fy ends with on it
    int normalCode;     // how a normal run ends (at A unless 0)
    int repairCode;     // how the run after a dead run ends
};

const Damage kDamages[] = {
    {"Undamaged", "true", 0, 0, 0},
    {"TwoFilesClaimOneBlock",
     "b=$(/sbin/debugfs -R 'blocks /rd.gz' $D | cut -d' ' -f1) && /sbin/debugfs -w -R \"sif /zImage block[0] $b\" $D",
     1, 0, 0},
    {"ABadInode", "/sbin/debugfs -w -R 'sif /grub_cksum.velm mode 0170644' $D", 1, 0, 0},
    {"WrongBitmapsAndCounts",
     "b=$(/sbin/debugfs -R 'blocks /zImage' $D | cut -d' ' -f1) && /sbin/debugfs -w -R \"freeb $b\" $D && "
     "/sbin/debugfs -w -R 'ssv free_blocks_count 7' $D && /sbin/debugfs -w -R 'ssv free_inodes_count 3' $D",
     1, 0, 0},
    // In use, but in no directory.
    {"AnOrphanInode", "/sbin/debugfs -w -R 'unlink /checksum.velm' $D", 1, 0, 0},
    {"AZeroedPrimarySuperblock", "dd if=/dev/zero of=$D bs=1024 seek=1 count=1 conv=notrunc", 1, 0, 0},
    // Clean to the checker, but the kernel does not mount it as ext2:
    // nothing is written to it.
    {"AnExt4FeatureOnAnExt2Mount", "/sbin/debugfs -w -R 'feature extent' $D", 0, 21, 15},
    // lost+found's first block: "." claims all of it, ".." has a broken
    // length; e2fsck salvages it but cannot find the parent again.
    {"ALostAndFoundBeyondRepair",
     "/sbin/debugfs -w -R 'zap_block -f /lost+found -o 4 -l 1 -p 0 0' $D && "
     "/sbin/debugfs -w -R 'zap_block -f /lost+found -o 5 -l 1 -p 4 0' $D && "
     "/sbin/debugfs -w -R 'zap_block -f /lost+found -o 16 -l 1 -p 0x42 0' $D",
     4, 15, 15},
    // An incompatible feature of a newer filesystem, which e2fsck does not
    // know: it refuses to touch the partition.
    {"AFeatureOfANewerFilesystem", "/sbin/debugfs -w -R 'ssv feature_incompat 0x40002' $D", 8, 15, 15},
};

class DamagedBootPartition : public ::testing::TestWithParam<InRun<Damage>> {};

// The run checks boot partition 2 before it writes it: what e2fsck -fy
// repairs is repaired and the update completes (clean to e2fsck -fn
// afterwards); what it cannot repair ends the run with 15 at A, and the
// images on the partition are as they were.  A run that repaired a dead
// run has checked it once, and does not check it again.
TEST_P(DamagedBootPartition, IsCheckedBeforeTheRunWritesIt)
{
    const InRun<Damage> &p = GetParam();
    const Damage &d = p.row;
    CheckedBootRig t;
    if (p.afterDeadRun) {
        ASSERT_NO_FATAL_FAILURE(t.deadRun());
    }
    const Files before = t.bootFiles();
    ASSERT_NO_FATAL_FAILURE(t.damage(d.line));
    ASSERT_EQ(t.checkerStatusOnACopy(), std::to_string(d.checker) + "\n") << "the damage is not what the row says";
    const std::string bytes = deviceBytes(t.loop());

    RunResult r = t.update();
    const std::string checked = std::string(p.afterDeadRun ? kCheckedAfterDeadRunLine : kCheckedLine) +
                                std::to_string(d.checker) + "$";
    EXPECT_TRUE(hasLine(r.syslog, checked)) << t.log_;
    EXPECT_EQ(countLines(r.syslog, "checked with e2fsck"), 1) << "checked more than once\n" << t.log_;
    const int code = p.afterDeadRun ? d.repairCode : d.normalCode;
    const RunResult after = t.a.run({kE2fsck, "-fn", kBootDevice});
    if (code == 0) {
        t.expectCompleted(r, d.name);
        EXPECT_EQ(after.status, 0) << "boot partition 2 is not clean\n" << after.out;
        return;
    }
    t.expectFailed(r, code, 'A', d.name);
    if (d.checker >= 4) {
        EXPECT_TRUE(hasLine(r.syslog, "e2fsck -fy /dev/velmboot2 could not repair boot partition 2: exit status " +
                                          std::to_string(d.checker) + "; nothing is written to it$"))
            << t.log_;
        EXPECT_EQ(after.status, d.checker) << after.out;
    }
    // Nothing of the run's on it: what a checker that refused left (e2fsck
    // writes nothing on a filesystem it does not know), or the images
    // before.
    if (d.checker == 8) {
        EXPECT_TRUE(deviceBytes(t.loop()) == bytes) << "boot partition 2 was written\n" << t.log_;
    } else {
        EXPECT_EQ(t.bootFiles(), before) << t.log_;
    }
}

INSTANTIATE_TEST_SUITE_P(BootCheck, DamagedBootPartition, ::testing::ValuesIn(inBothRuns(kDamages)),
                         inRunName<Damage>);

// ---- a checker that does not behave ----

// After a run, in its namespaces: whether the run lock is free and which
// processes of a fake checker are left (an ended one that nobody has
// reaped yet holds nothing).
constexpr char kAfterTheRun[] = "flock -n /run/updater/update.lock true && echo lock=free || echo lock=held\n"
                                "for d in /proc/[0-9]*; do { read -r n < \"$d/comm\"; } 2>/dev/null || continue\n"
                                "  grep -q '^State:.*[ZX]' \"$d/status\" 2>/dev/null && continue\n"
                                "  case $n in e2fsck|sleep|head) echo \"left=$n\" ;; esac\n"
                                "done\n";

struct BadChecker {
    const char *name;
    const char *script;   // /sbin/e2fsck: a shell body; "" for none, or a file of its own
    const char *file;     // with script "": the whole file at /sbin/e2fsck (nullptr: none there)
    unsigned mode;
    int code;             // 0, or 15 at A
    const char *line;
};

const BadChecker kBadCheckers[] = {
    // A shell and its child: the limit ends the whole group.
    {"NeverEnds", "sleep 1000", nullptr, 0, 15,
     "^updater_dead_run\\.cpp:[0-9]+ e2fsck -fy /dev/velmboot2 did not end within 1800 seconds: it is killed, and "
     "nothing is written to boot partition 2 \\(/dev/velmboot2\\)$"},
    {"KilledByASignal", "kill -KILL $$", nullptr, 0, 15,
     "boot partition 2 \\(/dev/velmboot2\\) cannot be checked: e2fsck -fy /dev/velmboot2 was ended by signal 9; "
     "nothing is written to it$"},
    {"PrintsMegabytes", "head -c 67108864 /dev/zero; head -c 67108864 /dev/zero >&2; exit 4", nullptr, 0, 15,
     "e2fsck -fy /dev/velmboot2 could not repair boot partition 2: exit status 4; nothing is written to it$"},
    {"NotThere", "", nullptr, 0, 0, "/sbin/e2fsck is not there: boot partition 2 \\(/dev/velmboot2\\) is not checked$"},
    {"NotExecutable", "", "#!/bin/sh\nexit 0\n", 0644, 15,
     "boot partition 2 \\(/dev/velmboot2\\) cannot be checked \\[Permission denied\\]: nothing is written to it$"},
    {"ItsInterpreterIsNotThere", "", "#!/usr/bin/no-such-shell\n", 0755, 15,
     "boot partition 2 \\(/dev/velmboot2\\) cannot be checked \\[Exec format error\\]: nothing is written to it$"},
};

class BadBootChecker : public ::testing::TestWithParam<InRun<BadChecker>>, public CheckedBootRig {};

// Whatever the checker does, the run ends within the limit (the test
// build's second is a millisecond) with nothing written to boot partition
// 2, leaves the run lock free and no process of the checker behind, and
// says "not there" only of a checker that is not there: in a normal run as
// in the repair of a dead one.
TEST_P(BadBootChecker, EndsTheRunWithinItsLimit)
{
    const BadChecker &c = GetParam().row;
    layOutPatch();
    if (GetParam().afterDeadRun) {
        ASSERT_NO_FATAL_FAILURE(deadRun());
    }
    if (c.script[0] != '\0') {
        a.fakeToolScript(kE2fsck, c.script);
    } else if (c.file != nullptr) {
        a.writeFile(kE2fsck, c.file, c.mode);
    } else {
        a.remove(kE2fsck);
    }
    const std::string bytes = deviceBytes(loop());
    bootBefore_ = bootFiles();
    RunResult r = a.run({"/bin/sh", "-c", std::string(e2e::kProgram) + " -v /volume1; echo rc=$?\n" + kAfterTheRun},
                        "/", 30);
    log_ = allLines(r.syslog);
    EXPECT_FALSE(r.timedOut) << log_;
    EXPECT_EQ(r.out, "rc=" + std::to_string(c.code) + "\nlock=free\n") << log_;
    EXPECT_TRUE(hasLine(r.syslog, c.line)) << log_;
    EXPECT_EQ(countLines(r.syslog, "is not there"), std::string(c.name) == "NotThere" ? 1 : 0) << log_;
    RunResult run = r;
    run.status = c.code;   // the run's own, checked in the output above
    if (c.code == 0) {
        expectCompleted(run, c.name);
    } else {
        expectFailed(run, c.code, 'A', c.name);
        EXPECT_TRUE(deviceBytes(loop()) == bytes) << "boot partition 2 was written\n" << log_;
    }
}

INSTANTIATE_TEST_SUITE_P(BootCheck, BadBootChecker, ::testing::ValuesIn(inBothRuns(kBadCheckers)),
                         inRunName<BadChecker>);

class CheckerOfAKilledRun : public ::testing::Test, public CheckedBootRig {};

// The repair of a dead run killed while its checker hangs: the checker
// goes with it, so the run lock is free at once, and the next run repairs
// and completes.
TEST_F(CheckerOfAKilledRun, GoesWithTheRun)
{
    ASSERT_NO_FATAL_FAILURE(deadRun());
    a.fakeToolScript(kE2fsck, "if [ -e /.sandbox/hung ]; then exit 0; fi\n: > /.sandbox/hung\nexec sleep 1000");
    // The first run with seconds of 100 ms: its limit is three minutes.
    const std::string script = "UPDATER_TEST_WAIT_MS=100 " + std::string(e2e::kProgram) + " -v /volume1 & run=$!\n" +
                               shellWaitFor("/.sandbox/hung") + "kill -KILL $run; wait $run; echo killed=$?\n"
                               "flock -w 5 /run/updater/update.lock true || echo 'the lock stays held'\n" +
                               std::string(kAfterTheRun) + e2e::kProgram + " -v /volume1; echo rc=$?\n";
    RunResult r = a.run({"/bin/sh", "-c", script}, "/", 60);
    log_ = allLines(r.syslog);
    EXPECT_EQ(r.out, "killed=137\nlock=free\nrc=0\n") << log_;
    EXPECT_FALSE(hasLine(r.syslog, "another update is running")) << log_;
    RunResult run = r;
    run.status = 0;   // the last run's own, checked in the output above
    expectCompleted(run, "the run after the killed repair");
}

// ---- the holder of the run lock ----

class RunLockHolder : public ::testing::Test, public Rig {};

// A second run while the first one installs: it ends with 21 and names the
// first run, by the pid its shell knows and its program.
TEST_F(RunLockHolder, IsNamedByTheRefusedRun)
{
    a.fakeToolScript(kDump, ": > /.sandbox/installing\n" + shellWaitFor("/.sandbox/release"));
    layOutPatch();
    const std::string script = std::string(e2e::kProgram) + " -v /volume1 & run=$!\n" +
                               shellWaitFor("/.sandbox/installing") + "echo first=$run\n" +
                               e2e::kProgram + " -v /volume1; echo second=$?\n"
                               ": > /.sandbox/release; wait $run; echo rc=$?\n";
    RunResult r = a.run({"/bin/sh", "-c", script}, "/", 60);
    log_ = allLines(r.syslog);
    const std::vector<std::string> out = sandbox::splitLines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    const std::string first = out[0].substr(out[0].find('=') + 1);
    EXPECT_EQ(out[1], "second=21") << log_;
    EXPECT_EQ(out[2], "rc=0") << log_;
    EXPECT_TRUE(hasLine(r.syslog, "^updater\\.cpp:[0-9]+ another update is running \\(/run/updater/update\\.lock is "
                                  "locked\\), this one ends at once; it is held by pid " + first + " \\(updater\\)$"))
        << log_;
}

}  // namespace
