// One update at a time, end to end in the whole-update appliance: a second
// run started while one works.
#include "update_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class UpdateStop : public ::testing::Test, public Rig {};

// Two runs started together: the second finds the lock held while the
// first installs, ends at once with 21 and leaves the first's report files
// as they were; the first goes its own way, to the old images after failing
// verifications, or to the new ones.
TEST_F(UpdateStop, SecondRunEndsAtOnce)
{
    // The first run waits in its first status dump (boot partition 2
    // mounted) until the second has ended, at most five seconds.
    a.fakeToolScript(kDump, "[ -e /.sandbox/first-in ] && exit 0\n"
                            ": > /.sandbox/first-in\n"
                            "i=0; while [ ! -e /.sandbox/second-done ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n");
    const std::string script =
        "env UPDATER_TEST_WAIT_MS=1 /upd@te/updater -v /volume1 & first=$!\n"
        "while [ ! -e /.sandbox/first-in ]; do sleep 0.05; done\n"
        "report() { for f in /tmp/update.progress /tmp/update.message /var/log/velmupdate.log; do\n"
        "  echo \"== $f\"; cat $f 2>/dev/null; done; }\n"
        "report > /.sandbox/report.before\n"
        "/upd@te/updater -v /volume1; echo $? > /.sandbox/second.rc\n"
        "report > /.sandbox/report.after\n"
        ": > /.sandbox/second-done\n"
        "wait $first; echo $? > /.sandbox/first.rc\n";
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
            a.fakeToolScript("/usr/bin/cksum", "case \"$3\" in /tmp/bootmnt/*) echo \"1 1 $3\"; exit 0 ;; esac\n"
                                               "shift 2\nexec /usr/bin/cksum.posix \"$@\"\n");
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
                                      "this one ends at once$"))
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
