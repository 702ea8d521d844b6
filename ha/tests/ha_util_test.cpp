// The HA log line, formatting helpers, interface names and this node's host
// name (files from before HA, then the kernel's under the host-name lock).
#include "ha.h"

#include "ha_test_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// HASnprintf returns vsnprintf's count only when the text fits with its terminator: nine
// characters fit a 10-byte buffer, while ten give -1 even though vsnprintf has already left the
// cut "123456789" in the buffer.
TEST(HASnprintf, FitsOrFails)
{
    char buf[10];
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s", "123456789"), 9);
    EXPECT_STREQ(buf, "123456789");
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s", "1234567890"), -1);
    EXPECT_STREQ(buf, "123456789");
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%d-%s", 7, ""), 2);
}

// HAStringFormat formats into a zeroed 4096-byte buffer, so 5000 characters come back as 4095 plus
// the terminator instead of failing.
TEST(HAStringFormat, CutAt4095)
{
    EXPECT_EQ(HAStringFormat("%s:%d", "a", 5), "a:5");
    std::string big(5000, 'x');
    EXPECT_EQ(HAStringFormat("%s", big.c_str()), std::string(4095, 'x'));
}

// An unset variable returns 1 and clears the value, rather than leaving "old" in it.
TEST(HAGetEnv, SetUnsetAndEmptyName)
{
    std::string value = "old";
    setenv("HA_TEST_VARIABLE", "some value", 1);
    EXPECT_EQ(HAGetEnv("HA_TEST_VARIABLE", value), 0);
    EXPECT_EQ(value, "some value");
    unsetenv("HA_TEST_VARIABLE");
    EXPECT_EQ(HAGetEnv("HA_TEST_VARIABLE", value), 1);
    EXPECT_EQ(value, "");
}

// HAGetIfType takes the first matching prefix, so "ethernet" is an eth; the index is then read by
// sscanf as up to eight lowercase or underscore characters followed by up to two digits.
// "ethernet" uses all eight letters and leaves no digits, and "eth" has none, so both fail with a
// logged message and no error code. Only an unknown type such as "lo" or "wlan0" sets the code.
TEST(HAInterfaceNames, ClassesIndexesAndMessages)
{
    sandbox::Appliance a;
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        for (const char *name : {"eth0", "ntb_eth1", "bond2", "ovs_eth3", "ovs_bond0", "ovs_eth12", "eth", "lo",
                                 "wlan0", "ethernet"}) {
            int parsed[2] = {-1, -1};
            // Cleared before each name so that the printed code is only this call's.
            QARNCErrSet(0, "", 0);
            int rc = HAParseIfName(name, parsed);
            printf("%s type=%d parse=%d {%d,%d} err=0x%04X\n", name, HAGetIfType(name), rc, parsed[0], parsed[1],
                   QARNCErrGet());
        }
        // The type is taken before the reset, so only HAParseIfName's bad-parameter code shows in
        // the printed error.
        int parsed[2];
        int type = HAGetIfType(nullptr);
        QARNCErrSet(0, "", 0);
        int rc = HAParseIfName(nullptr, parsed);
        printf("null type=%d parse=%d err=0x%04X\n", type, rc, QARNCErrGet());
        std::string value;
        // An empty variable name returns -1 and logs "Bad parameter", which the last check below
        // looks for.
        printf("env=%d\n", HAGetEnv("", value));
    }, &log);
    EXPECT_EQ(out,
              "eth0 type=0 parse=0 {0,0} err=0x0000\n"
              "ntb_eth1 type=0 parse=0 {0,1} err=0x0000\n"
              "bond2 type=1 parse=0 {1,2} err=0x0000\n"
              "ovs_eth3 type=2 parse=0 {2,3} err=0x0000\n"
              "ovs_bond0 type=3 parse=0 {3,0} err=0x0000\n"
              "ovs_eth12 type=2 parse=0 {2,12} err=0x0000\n"
              "eth type=0 parse=-1 {0,-1} err=0x0000\n"
              "lo type=4 parse=-1 {4,-1} err=0xD900\n"
              "wlan0 type=4 parse=-1 {4,-1} err=0xD900\n"
              "ethernet type=0 parse=-1 {0,-1} err=0x0000\n"
              "null type=4 parse=-1 err=0x0D00\n"
              "env=-1\n");
    // The HA_ERROR line names util.cpp, where HAParseIfName logged it, not this test.
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] util\.cpp:[0-9]+: Failed to get index from eth$)"))
        << sandbox::allLines(log);
    EXPECT_TRUE(logged(log, "Failed to get index from ethernet"));
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] util\.cpp:[0-9]+: Bad parameter$)"));
}

// HALog calls openlog with LOG_PID and LOG_USER before each message; the null name keeps the
// "other" name given earlier.
TEST(HALog, OpensTheLogWithThePidForEveryLaterMessage)
{
    sandbox::Appliance a;
    sandbox::RunResult r = a.runFunction([] {
        // Someone opened the log without the process id before (the name it
        // gave stays: the platform keeps it when no new one is given).
        openlog("other", 0, LOG_DAEMON);
        syslog(LOG_ERR, "before");
        HA_ERROR("value %d", 42);
        syslog(LOG_ERR, "plain line after");
        printf("%d", static_cast<int>(getpid()));
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.syslogRaw.size(), 3u) << sandbox::allLines(r.syslogRaw);
    std::string pid = "[" + r.out + "]: ";
    // The line logged before HALog was called lacks the pid.
    EXPECT_EQ(r.syslogRaw[0].find(pid), std::string::npos) << r.syslogRaw[0];
    // LOG_USER | LOG_ERR = 11, the program's own name with its pid.
    EXPECT_EQ(r.syslogRaw[1].rfind("<11>", 0), 0u) << r.syslogRaw[1];
    EXPECT_NE(r.syslogRaw[1].find(pid), std::string::npos) << r.syslogRaw[1];
    EXPECT_TRUE(sandbox::hasLine({r.syslog[1]}, R"(^\[HA-ERROR\] ha_util_test\.cpp:[0-9]+: value 42$)"))
        << r.syslog[1];
    // The plain syslog call after HALog keeps the pid, because the log stays opened as HALog left
    // it.
    EXPECT_NE(r.syslogRaw[2].find(pid), std::string::npos) << r.syslogRaw[2];
    EXPECT_EQ(r.syslog[2], "plain line after");
}

// What HAGetOriginalHostname gives in a run whose kernel host name is
// kernelName.
std::string originalHostname(sandbox::Appliance &a, const std::string &kernelName,
                             std::vector<std::string> *log = nullptr)
{
    // The buffer starts as "untouched", so its text is printed only when rc is 1, the one result
    // that promises a name.
    return runPrinting(a, [&kernelName] {
        if (sethostname(kernelName.data(), kernelName.size()) != 0) {
            printf("sethostname failed ");
        }
        char out[64] = "untouched";
        QARNCErrSet(0, "", 0);
        int rc = HAGetOriginalHostname(out);
        printf("%d [%s] 0x%04X", rc, rc == 1 ? out : "", QARNCErrGet());
    }, log);
}

// The /tmp file counts only if openTrusted accepts it: a regular, root-owned file with one link,
// not reached through a symlink. When it opens, even with an empty first line, the /var file is
// never read and an empty line falls through to the kernel name. When it cannot be opened, the
// /var file is read without these checks. QARNCProcFgets into 64 bytes keeps at most 63
// characters.
TEST(HAGetOriginalHostname, FilesFromBeforeHA)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    const struct {
        Planted first;
        const char *firstText;
        const char *secondText;   // nullptr: no second file
        const char *want;
    } cases[] = {
        // The line end goes (with a carriage return before it).
        {Planted::RootFile, "alpha\n", nullptr, "1 [alpha] 0x0000"},
        {Planted::RootFile, "alpha\r\nsecond line\n", nullptr, "1 [alpha] 0x0000"},
        {Planted::RootFile, "alpha", nullptr, "1 [alpha] 0x0000"},
        // An empty first file: the kernel's name, the second file not opened.
        {Planted::RootFile, "", "beta\n", "1 [kernel] 0x0000"},
        {Planted::RootFile, "\n", "beta\n", "1 [kernel] 0x0000"},
        // The first file absent, or not left by root: the second counts.
        {Planted::Absent, "", "beta\n", "1 [beta] 0x0000"},
        {Planted::UserFile, "mallory\n", "beta\n", "1 [beta] 0x0000"},
        {Planted::Link, "mallory\n", "beta\n", "1 [beta] 0x0000"},
        {Planted::Directory, "", "beta\n", "1 [beta] 0x0000"},
        {Planted::UserFile, "mallory\n", nullptr, "1 [kernel] 0x0000"},
        // A name longer than the buffer is cut to 63 characters.
        {Planted::RootFile, "0123456789012345678901234567890123456789012345678901234567890123456789\n", nullptr,
         "1 [012345678901234567890123456789012345678901234567890123456789012] 0x0000"},
    };
    for (const auto &c : cases) {
        // A fresh appliance for each case, so no case's files reach the next.
        sandbox::Appliance a;
        lockDir(a);
        plant(a, HA_HOSTNAME_ORIGINAL_TMP, c.first, c.firstText);
        if (c.secondText != nullptr) {
            a.writeFile(HA_HOSTNAME_ORIGINAL_VAR, c.secondText);
        }
        EXPECT_EQ(originalHostname(a, "kernel"), c.want) << plantedName(c.first) << " [" << c.firstText << "]";
    }
}

TEST(HAGetOriginalHostname, KernelNames)
{
    sandbox::Appliance a;
    lockDir(a);
    // The kernel name is cut at its first dot; an empty name or ".hidden" gives 0 rather than an
    // error code.
    EXPECT_EQ(originalHostname(a, "abc.example.com"), "1 [abc] 0x0000");
    std::vector<std::string> log;
    EXPECT_EQ(originalHostname(a, "", &log), "0 [] 0x0000");
    EXPECT_TRUE(logged(log, "Failed to get hostname.[0x"));
    EXPECT_EQ(originalHostname(a, ".hidden"), "0 [] 0x0000");
    // The longest name the kernel takes does not fit with its terminator.
    EXPECT_EQ(originalHostname(a, std::string(64, 'h'), &log), "-1 [] 0x8100");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] util\.cpp:[0-9]+: Failed to get hostname\.\[0x8100 )"))
        << sandbox::allLines(log);
    EXPECT_EQ(originalHostname(a, std::string(63, 'h')), "1 [" + std::string(63, 'h') + "] 0x0000");
}

TEST(HANetLnxGetHostname, SharedLockTakenAndReleased)
{
    sandbox::Appliance a;
    lockDir(a);
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        sethostname("node1", 5);
        char out[64];
        int rc = HANetLnxGetHostname(out);
        // Released: an exclusive lock can be had at once afterwards.
        int after = QARNCFileLock(LockHost | LOCK_EX | LOCK_NB, 0);
        QARNCFileUnlock(LockHost);
        printf("%d [%s] %d %d", rc, out, after, HANetLnxGetHostname(nullptr));
    });
    EXPECT_EQ(out, "1 [node1] 0 -1");
}

// A forked holder keeps the exclusive host lock for six seconds; the pipe makes the parent wait
// until the lock is really held. HAGetOriginalHostname then gives up with -1 after four to six
// seconds and sets the code that is checked below.
TEST(HANetLnxGetHostname, LockHeldLongerThanFiveSeconds)
{
    sandbox::Appliance a;
    lockDir(a);
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        pid_t holder = fork();
        if (holder == 0) {
            char ok = QARNCFileLock(LockHost | LOCK_EX, 0) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            sleep(6);
            _exit(0);
        }
        char ok = 'n';
        (void)!read(ready[0], &ok, 1);
        time_t start = time(nullptr);
        char out[64];
        QARNCErrSet(0, "", 0);
        int rc = HAGetOriginalHostname(out);
        long waited = static_cast<long>(time(nullptr) - start);
        printf("%c %d 0x%04X %s", ok, rc, QARNCErrGet(), waited >= 4 && waited <= 6 ? "waited" : "not waited");
        // Reaps the holder so that it does not outlive the run.
        waitpid(holder, nullptr, 0);
    }, &log);
    EXPECT_EQ(out, "y -1 0x0400 waited");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] util\.cpp:[0-9]+: Failed to get hostname\.\[0x0400 )"))
        << sandbox::allLines(log);
}

// No lock directory is needed at first, because the /tmp file answers before the kernel is asked.
TEST(HAGetOriginalHostnameStr, NameOrEmpty)
{
    sandbox::Appliance a;
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "alpha\n");
    EXPECT_EQ(runPrinting(a, [] { printf("[%s]", HAGetOriginalHostnameStr().c_str()); }), "[alpha]");
    a.remove(HA_HOSTNAME_ORIGINAL_TMP);
    lockDir(a);
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] {
        // With an empty kernel name, HAGetOriginalHostnameStr logs its own plain message, which
        // the "$" in the regex tells apart from the bracketed one, and returns the empty buffer.
        sethostname("", 0);
        printf("[%s]", HAGetOriginalHostnameStr().c_str());
    }, &log), "[]");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] util\.cpp:[0-9]+: Failed to get hostname\.$)"))
        << sandbox::allLines(log);
}

}  // namespace
