// The pair's serial number (configuration, then the kernel entries) and the
// priority guard around it, inside the sandbox appliance.
#include "ha.h"

#include "ha_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sandbox::logged;
using sandbox::runPrinting;

constexpr const char kGuardChildVariable[] = "HA_TEST_GUARD_CHILD";

int ioprioOf(pid_t pid)
{
    return static_cast<int>(syscall(SYS_ioprio_get, 1, pid));
}

// nice, I/O priority and OOM score adjustment of a process, as another
// process sees them.
std::string prioritiesOf(pid_t pid)
{
    std::string stat, oom;
    {
        FILE *fp = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        char buf[1024] = {};
        if (fp != nullptr) {
            (void)!fread(buf, 1, sizeof(buf) - 1, fp);
            fclose(fp);
        }
        stat = buf;
    }
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field, nice;
    for (int i = 0; i <= 16 && fields >> field; ++i) {
        nice = field;   // the 17th field after the name is the nice value
    }
    FILE *fp = fopen(("/proc/" + std::to_string(pid) + "/oom_score_adj").c_str(), "r");
    int adj = 0;
    if (fp != nullptr) {
        (void)!fscanf(fp, "%d", &adj);
        fclose(fp);
    }
    char text[64];
    snprintf(text, sizeof(text), "nice=%s io=0x%x oom=%d", nice.c_str(), ioprioOf(pid), adj);
    return text;
}

// The guarded call in a process of its own name (this test program exec'ed
// again): it asks for the serial number, which blocks on the FIFO at the
// kernel entry until the test writes it.
[[maybe_unused]] const bool kGuardChild = [] {
    if (getenv(kGuardChildVariable) == nullptr) {
        return false;
    }
    char sn[64] = {};
    int rc = HAGetSn(0, sn, sizeof(sn));
    printf("child rc=%d sn=%s after %s\n", rc, sn, prioritiesOf(getpid()).c_str());
    fflush(stdout);
    _exit(0);
}();

// Runs the guarded call as argv0 and reports what a second process saw
// while it blocked, and what the caller had afterwards.
std::string guardedCall(sandbox::Appliance &a, const std::string &argv0)
{
    return runPrinting(a, [&argv0] {
        unlink(HA_KERNEL_SERIAL);
        if (mkfifo(HA_KERNEL_SERIAL, 0644) != 0) {
            printf("mkfifo failed\n");
            return;
        }
        // Known priorities to start from: I/O class none shows how it is set back.
        setpriority(PRIO_PROCESS, 0, 5);
        syscall(SYS_ioprio_set, 1, getpid(), 0);
        FILE *fp = fopen("/proc/self/oom_score_adj", "w");
        fputs("100\n", fp);
        fclose(fp);
        printf("before %s\n", prioritiesOf(getpid()).c_str());
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            setenv(kGuardChildVariable, "1", 1);
            execl("/proc/self/exe", argv0.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // The open returns once the child has opened the entry for reading.
        int fd = open(HA_KERNEL_SERIAL, O_WRONLY);
        printf("during %s\n", prioritiesOf(child).c_str());
        fflush(stdout);
        (void)!write(fd, "SN-KERNEL-01\n", 13);
        close(fd);
        int status = 0;
        waitpid(child, &status, 0);
        printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    });
}

// Whether this machine lets root lower an OOM score (CAP_SYS_RESOURCE); some
// containers withhold it, and the kernel then refuses the protection.
bool canLowerOomScore()
{
    FILE *fp = fopen("/proc/self/status", "r");
    char line[256];
    unsigned long long caps = 0;
    while (fp != nullptr && fgets(line, sizeof(line), fp) != nullptr) {
        sscanf(line, "CapEff: %llx", &caps);
    }
    if (fp != nullptr) {
        fclose(fp);
    }
    return (caps >> 24) & 1;
}

TEST(HAPriorityGuard, RaisedOnlyInsideAStorageHandlerAndRestored)
{
    sandbox::Appliance a;
    a.writeFile(HA_RUNNING_MARKER, "");
    const std::string before = "before nice=5 io=0x0 oom=100\n";
    const std::string unchanged = "during nice=5 io=0x0 oom=100\n"
                                  "child rc=0 sn=SN-KERNEL-01 after nice=5 io=0x0 oom=100\nexit 0\n";
    const std::string raised = std::string("during nice=-15 io=0x2000 oom=") +
                               (canLowerOomScore() ? "-900" : "100") +
                               "\nchild rc=0 sn=SN-KERNEL-01 after nice=5 io=0x4000 oom=100\nexit 0\n";
    EXPECT_EQ(guardedCall(a, "velmscgi_VELM.Core.Storage.x"), before + raised);
    EXPECT_EQ(guardedCall(a, "velmscgi_VELM.Storage.CGI.volume"), before + raised);
    EXPECT_EQ(guardedCall(a, "velmscgi_VELM.Storage.CGX.volume"), before + unchanged);
    EXPECT_EQ(guardedCall(a, "updater"), before + unchanged);
    // Without HA not even the storage handlers are raised.
    a.remove(HA_RUNNING_MARKER);
    a.writeFile("/etc.defaults/velminfo.conf", "support_ha=no\n");
    EXPECT_EQ(guardedCall(a, "velmscgi_VELM.Core.Storage.x"), before + unchanged);
}

TEST(HAPriority, SaveAndSetDirectly)
{
    sandbox::Appliance a;
    std::string out = runPrinting(a, [] {
        int nice, io, adj = HA_PRIORITY_UNSET, oldAdj = HA_PRIORITY_UNSET;
        QARNCErrSet(0, "", 0);
        int rc = HAGetPriority(nullptr, &io, &adj, &oldAdj);
        printf("%d 0x%04X ", rc, QARNCErrGet());
        setpriority(PRIO_PROCESS, 0, 3);
        rc = HAGetPriority(&nice, &io, &adj, &oldAdj);
        printf("%d %d %d %d ", rc, nice, adj, oldAdj == HA_PRIORITY_UNSET);
        // Neither OOM value known: the priorities are set, the OOM score is not.
        QARNCErrSet(0, "", 0);
        HASetPriority(7, 0x2003, HA_PRIORITY_UNSET, HA_PRIORITY_UNSET);
        printf("0x%04X %s ", QARNCErrGet(), prioritiesOf(getpid()).c_str());
        // The old OOM file takes over when only its value is known.
        QARNCErrSet(0, "", 0);
        HASetPriority(0, 0, HA_PRIORITY_UNSET, 5);
        printf("0x%04X %s", QARNCErrGet(), prioritiesOf(getpid()).c_str());
    });
    EXPECT_EQ(out.substr(0, 13), "0 0x0D00 1 3 ") << out;
    EXPECT_NE(out.find(" 1 0x0B00 nice=7 io=0x2003 "), std::string::npos) << out;
    // oom_adj 5 is oom_score_adj 294 in the kernel's scale.
    EXPECT_NE(out.find(" 0x0D00 nice=0 io=0x4000 oom=294"), std::string::npos) << out;
}

// HAGetSn's result, text and error record, and whether the buffer was zeroed.
std::string serial(sandbox::Appliance &a, int custom, int size, std::vector<std::string> *log = nullptr)
{
    return runPrinting(a, [custom, size] {
        char out[64];
        memset(out, 'x', sizeof(out));
        QARNCErrSet(0, "", 0);
        int rc = HAGetSn(custom, out, size);
        bool zeroed = size > 0;
        for (int i = 0; i < size; ++i) {
            zeroed = zeroed && out[i] == '\0';
        }
        // The record tells only of a failure: a success leaves it alone.
        printf("%d [%.*s]", rc, size > 0 ? size : 0, rc == 0 ? out : "");
        if (rc != 0) {
            printf(" 0x%04X%s", QARNCErrGet(), zeroed ? " zeroed" : "");
        }
    }, log);
}

TEST(HAGetSn, KernelEntriesAndSizes)
{
    const std::string twelve = "ABCDEFGHIJKL";
    const std::string forty = "0123456789012345678901234567890123456789";
    const struct {
        const char *entry;   // nullptr: no entry
        int size;
        std::string want;
    } cases[] = {
        {"ABCDEFGHIJKL\n", 13, "0 [ABCDEFGHIJKL]"},
        {"ABCDEFGHIJKL\n", 12, "-1 [] 0x0D00 zeroed"},
        {"ABCDEFGHIJKL", 13, "0 [ABCDEFGHIJKL]"},
        {"ABCDEFGHIJKL\n\n", 64, "0 [ABCDEFGHIJKL\n]"},
        {"0123456789012345678901234567890123456789", 36, "0 [" + forty.substr(0, 35) + "]"},
        {"0123456789012345678901234567890123456789", 32, "-1 [] 0x0D00 zeroed"},
        {"", 8, "0 []"},
        {nullptr, 8, "-1 [] 0x0900"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        if (c.entry != nullptr) {
            a.kernelEntry("velm_serial", c.entry);
        }
        std::vector<std::string> log;
        EXPECT_EQ(serial(a, 0, c.size, &log), c.want) << (c.entry ? c.entry : "(none)") << " size " << c.size;
        EXPECT_TRUE(logged(log, "Failed to get HA serial number from conf.")) << sandbox::allLines(log);
        EXPECT_EQ(logged(log, "Failed to get serial number"), c.entry == nullptr) << sandbox::allLines(log);
    }
}

TEST(HAGetSn, ConfigurationFirst)
{
    sandbox::Appliance a;
    a.kernelEntry("velm_serial", "KERNEL-SN\n");
    a.kernelEntry("velm_custom_serial", "KERNEL-CUSTOM\n");
    std::vector<std::string> log;
    a.writeFile(HA_CONF_FILE, "ha_sn=\"PAIR-SN-0001\"\nha_sn_custom=\"PAIR-CUSTOM\"\n");
    EXPECT_EQ(serial(a, 0, 64, &log), "0 [PAIR-SN-0001]");
    EXPECT_TRUE(log.empty()) << sandbox::allLines(log);
    EXPECT_EQ(serial(a, 5, 64), "0 [PAIR-CUSTOM]");
    // A configured number is cut to the buffer without complaint.
    a.remove(HA_CONF_CACHE_FILE);
    EXPECT_EQ(serial(a, 0, 5), "0 [PAIR]");

    // Present but empty: found, no fall back to the kernel.
    a.remove(HA_CONF_CACHE_FILE);
    a.writeFile(HA_CONF_FILE, "ha_sn=\n");
    EXPECT_EQ(serial(a, 0, 64, &log), "0 []");
    EXPECT_TRUE(log.empty()) << sandbox::allLines(log);

    // Absent: the kernel's, custom from its own entry.
    a.remove(HA_CONF_CACHE_FILE);
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\n");
    EXPECT_EQ(serial(a, 0, 64), "0 [KERNEL-SN]");
    EXPECT_EQ(serial(a, 1, 64), "0 [KERNEL-CUSTOM]");
}

TEST(HAGetSn, BadArgumentsReadNothing)
{
    sandbox::Appliance a;
    a.writeFile(HA_CONF_FILE, "ha_sn=\"PAIR-SN-0001\"\n");
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] {
        char out[8];
        printf("%d %d", HAGetSn(0, out, 0), HAGetSn(0, nullptr, 8));
    }, &log), "-1 -1");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] ha_get_sn\.cpp:[0-9]+: Invalid argument$)"))
        << sandbox::allLines(log);
    EXPECT_FALSE(a.exists(HA_CONF_CACHE_FILE));
}

}  // namespace
