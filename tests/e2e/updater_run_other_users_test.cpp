// The update run end to end in the sandbox appliance against names that
// another user took before root: boot partition 2's mount point and the
// install lock's semaphore key.
#include "update_run_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Names that another user can take before root does: boot partition 2's
// mount point, and the install lock's semaphore key (a set made in the run's
// own IPC namespace and held at 0 for ever).  The run moves or replaces
// them and completes.
TEST(UpdateRunAgainstOtherUsers, APlantedMountPointOrLockSetStopsNoUpdate)
{
    struct Case {
        const char *what;
        bool semaphore;
        const char *line;
    } cases[] = {
        {"mount point", false, "foreign entry at /tmp/bootmnt moved aside to /tmp/\\.foreign-bootmnt\\.[0-9a-f]{16}$"},
        {"semaphore set", true,
         "at the install lock key 0x9335808 was made by uid 1000 \\(owner uid 1000\\), not root: removed, root's own"
         " made$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        t.layOutPatch();
        if (!c.semaphore) {
            t.a.makeDir("/tmp/bootmnt", 0777);
            t.a.writeFile("/tmp/bootmnt/mine", "the user's file");
            for (const char *path : {"/tmp/bootmnt", "/tmp/bootmnt/mine"}) {
                ASSERT_EQ(chown(t.a.host(path).c_str(), 1000, 1000), 0);
            }
        }
        const bool semaphore = c.semaphore;
        RunResult r = t.a.runFunction([semaphore] {
            if (semaphore) {
                pid_t pid = fork();
                if (pid == 0) {
                    if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0) {
                        _exit(1);
                    }
                    int id = semget(0x09335808, 1, IPC_CREAT | IPC_EXCL | 0666);
                    _exit(id >= 0 && semctl(id, 0, SETVAL, 0) == 0 ? 0 : 1);
                }
                int status = 0;
                if (waitpid(pid, &status, 0) != pid || status != 0) {
                    return 99;
                }
            }
            execl("/usr/bin/env", "env", "UPDATER_TEST_WAIT_MS=1", "/upd@te/updater", "-v", "/volume1",
                  static_cast<char *>(nullptr));
            return 127;
        });
        const std::string log = allLines(r.syslog);
        EXPECT_EQ(r.status, 0) << log;
        EXPECT_TRUE(hasLine(r.syslog, c.line)) << log;
        EXPECT_EQ(t.bootFiles(), newBootSet()) << log;
        if (!c.semaphore) {
            // The user's directory is kept as it was, under another name.
            std::vector<std::string> moved;
            if (DIR *d = opendir(t.a.host("/tmp").c_str())) {
                while (dirent *e = readdir(d)) {
                    if (std::string(e->d_name).starts_with(".foreign-bootmnt.")) {
                        moved.push_back(e->d_name);
                    }
                }
                closedir(d);
            }
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_EQ(t.a.readFile("/tmp/" + moved[0] + "/mine"), "the user's file");
        }
    }
}

}  // namespace
