// The named resource locks under /tmp/ha.
#include "ha.h"

#include "ha_crm_fakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using hatest::runPaused;
using sandbox::runPrinting;

// There are 16 types, 0 to 15; each entry's id equals its index, and HAResourceLockIndex returns
// the type for those and -1 for anything else.
TEST(HAResourceLock, TableAndTypes)
{
    const char *const paths[] = {
        "/tmp/ha/.ha.space.lock",          "/tmp/ha/.ha.hdinfoset.lock",
        "/tmp/ha/.ha.mdinfoset.lock",      "/tmp/ha/.ha.ifinfoset.lock",
        "/tmp/ha/.ha.nodeinfoset.lock",    "/tmp/ha/.ha.upgrade.lock",
        "/tmp/ha/.ha.velmlog.send.lock",   "/tmp/ha/.ha.space.check.task.lock",
        "/tmp/ha/.ha.load_overview.lock",  "/tmp/ha/.ha.load_space.lock",
        "/tmp/ha/.ha.crm_operation.lock",  "/tmp/ha/.ha.disk_info.lock",
        "/tmp/ha/.ha.hb_operation.lock",   "/tmp/ha/.ha.user_action_impact_conf.lock",
        "/tmp/ha/.ha.hotspare_conf.lock",  "/tmp/ha/.ha.switchover.check.lock",
    };
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(HAResourceLockType[i].id, i);
        EXPECT_STREQ(HAResourceLockType[i].path, paths[i]) << i;
        EXPECT_EQ(HAResourceLockIndex(i), i);
    }
    EXPECT_EQ(HAResourceLockIndex(-1), -1);
    EXPECT_EQ(HAResourceLockIndex(16), -1);

    // Every lock taken and released, the directory made 0755 whatever the
    // umask; bad types create nothing.
    sandbox::Appliance a;
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        // A zero umask means the 0755 checked below comes from the lock code itself and not from
        // the process mask.
        umask(0);
        for (int type = 0; type < 16; ++type) {
            FILE *fp = nullptr;
            // A retry count of 0 means a single attempt.
            int rc = HAResourceLock(&fp, type, 0);
            printf("%d%c", rc, fp != nullptr ? '+' : '-');
            // The first unlock returns 0 and the second on the same pointer returns -1, so each
            // type prints "0+0-1 ".
            int first = HAResourceUnlock(&fp);
            int second = HAResourceUnlock(&fp);
            printf("%d%d ", first, second);
        }
        FILE *fp = nullptr;
        // Types -1 and 16 and a null file pointer each return -1 and log; the null pointer logs
        // Error parameter.
        int low = HAResourceLock(&fp, -1, 0);
        int high = HAResourceLock(&fp, 16, 0);
        printf("|%d%d%d", low, high, HAResourceLock(nullptr, 1, 0));
    }, &log);
    std::string want;
    for (int i = 0; i < 16; ++i) {
        want += "0+0-1 ";
    }
    EXPECT_EQ(out, want + "|-1-1-1");
    struct stat st;
    ASSERT_EQ(stat(a.host("/tmp/ha").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The lock files stay on disk after unlocking.
    for (const char *p : paths) {
        EXPECT_TRUE(a.exists(p)) << p;
    }
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] ha_resource_lock\.cpp:[0-9]+: Error file lock type : -1$)"))
        << sandbox::allLines(log);
    EXPECT_TRUE(sandbox::logged(log, "Error file lock type : 16"));
    EXPECT_TRUE(sandbox::logged(log, "Error parameter"));
}

// Type 10 is the crm_operation lock the holder flocks below.
TEST(HAResourceLock, HeldByAnother)
{
    sandbox::Appliance a;
    a.makeDir("/tmp/ha");
    // Held throughout: retries + 1 attempts, a pause of one second between.
    // The holder gone after the first pause: locked at the second attempt.
    for (bool release : {false, true}) {
        // Static, so that both lambdas reach the descriptor: the first one captures nothing.
        static int holder;
        std::string pauses;
        std::string out = runPaused(
            a,
            [] {
                holder = open("/tmp/ha/.ha.crm_operation.lock", O_RDWR | O_CREAT, 0644);
                flock(holder, LOCK_EX);
                FILE *fp = nullptr;
                // Two retries: three attempts with a one-second pause between each, giving "1,1,"
                // while the holder keeps the lock.
                int rc = HAResourceLock(&fp, 10, 2);
                printf("%d%c", rc, fp != nullptr ? '+' : '-');
            },
            [release](int n, unsigned) {
                // Closing the holder's descriptor after the first pause drops its flock, so the
                // second attempt succeeds and only one pause is seen.
                if (release && n == 1) {
                    close(holder);
                }
            },
            nullptr, &pauses);
        EXPECT_EQ(out, release ? "0+" : "-1-");
        EXPECT_EQ(pauses, release ? "1," : "1,1,");
    }
}

TEST(HAResourceLock, UntrustedPlaces)
{
    // A planted link: not followed, its target not emptied.
    {
        sandbox::Appliance a;
        a.writeFile("/etc/important", "keep\n");
        // Type 5 is the upgrade lock; its path is a link to another file.
        a.symlink("/etc/important", "/tmp/ha/.ha.upgrade.lock");
        std::vector<std::string> log;
        EXPECT_EQ(runPrinting(a, [] {
                      FILE *fp = nullptr;
                      printf("%d", HAResourceLock(&fp, 5, 0));
                  }, &log),
                  "-1");
        EXPECT_EQ(a.readFile("/etc/important"), "keep\n");
        EXPECT_TRUE(sandbox::logged(log, "failed to fopen /tmp/ha/.ha.upgrade.lock")) << sandbox::allLines(log);
    }
    // An existing lock file keeps its content (no truncation).
    {
        sandbox::Appliance a;
        // The lock succeeds and the file keeps its content, so it is opened without truncation.
        a.writeFile("/tmp/ha/.ha.upgrade.lock", "pid 7\n");
        EXPECT_EQ(runPrinting(a, [] {
                      FILE *fp = nullptr;
                      printf("%d", HAResourceLock(&fp, 5, 0));
                  }),
                  "0");
        EXPECT_EQ(a.readFile("/tmp/ha/.ha.upgrade.lock"), "pid 7\n");
    }
    // /tmp/ha made by someone else, writable by others, or a link: it is
    // moved aside whole and the lock is taken in root's own folder.
    for (int variant : {0, 1, 2}) {
        sandbox::Appliance a;
        if (variant == 0) {
            a.writeFile("/tmp/ha/mine", "mine");
            ASSERT_EQ(chown(a.host("/tmp/ha").c_str(), 1000, 1000), 0);
        } else if (variant == 1) {
            a.writeFile("/tmp/ha/mine", "mine");
            ASSERT_EQ(chmod(a.host("/tmp/ha").c_str(), 0777), 0);
        } else {
            a.writeFile("/tmp/elsewhere/mine", "mine");
            a.symlink("/tmp/elsewhere", "/tmp/ha");
        }
        std::vector<std::string> log;
        EXPECT_EQ(runPrinting(
                      a,
                      [] {
                          FILE *fp = nullptr;
                          printf("%d", HAResourceLock(&fp, 10, 0));
                      },
                      &log),
                  "0")
            << variant;
        EXPECT_EQ(sandbox::fileForm(a, "/tmp/ha"), "directory uid 0 mode 755") << variant;
        EXPECT_TRUE(a.exists("/tmp/ha/.ha.crm_operation.lock")) << variant;
        EXPECT_FALSE(a.exists("/tmp/ha/mine")) << variant;
        EXPECT_FALSE(a.exists("/tmp/elsewhere/.ha.crm_operation.lock")) << variant;
        EXPECT_TRUE(sandbox::logged(log, "A foreign entry at /tmp/ha was moved aside to /tmp/.foreign-ha."))
            << variant << "\n" << sandbox::allLines(log);
    }
}

}  // namespace
