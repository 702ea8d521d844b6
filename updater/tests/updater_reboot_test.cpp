// The installer standing in for reboot, in the sandbox appliance: the wake-up
// time, the daemon's stop and the schedule sent through the BIOS seam, and
// the replacement and restore of the system's reboot, poweroff and halt.
// Every test lays out its own commands in "/sbin"; the host's are never run.
#include "updt.h"
#include "velm.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::Appliance;
using sandbox::hasLine;

// ---- the wake-up time ----

TEST(RebootWakeTime, TwoOrThreeMinutesAheadWrappingPastMidnight)
{
    // Going by the table, before 30 seconds the wake time is two minutes ahead and from 30 seconds
    // on it is three. The hour and the day wrap, so 23:58:10 gives 00:00 and 22:59:59 gives 23:02.
    struct Case {
        int hour, minute, second, wakeHour, wakeMinute;
    } cases[] = {
        {10, 58, 30, 11, 1}, {23, 58, 10, 0, 0}, {8, 15, 29, 8, 17}, {8, 15, 30, 8, 18},
        {23, 57, 30, 0, 0},  {12, 0, 0, 12, 2},  {22, 59, 59, 23, 2},
    };
    for (const Case &c : cases) {
        // Set to -1 so that a call leaving either one untouched fails the compare.
        int h = -1, m = -1;
        UPDTRebootWakeTime(c.hour, c.minute, c.second, &h, &m);
        // Hour and minute are folded into one number, 11:01 as 1101, so a failure shows both
        // values at once.
        EXPECT_EQ(h * 100 + m, c.wakeHour * 100 + c.wakeMinute) << c.hour << ":" << c.minute << ":" << c.second;
    }
}

// ---- the BIOS seam, inside one run ----

std::string gBios;
// These are the clock bytes the seam hands out and whether the read fails. gBios above collects
// every request as text ending in ";", so a test can match the whole order of calls. The
// network-install cases show each run starting with an empty transcript.
int gClock[3] = {0, 0, 0};   // seconds, minutes, hours
bool gClockFails = false;

// The clock read is logged before the failure check, so a failed read still shows as "clock;". The
// buffer is zeroed to UPDTBiosClockSize and only its first three bytes are filled. A schedule is
// logged as count, enabled flag, first entry's HH:MM and weekday mask in hex; a control request by
// its code; anything else as unknown.
int fakeBiosIoctl(int, unsigned long request, void *arg)
{
    char line[128];
    if (request == UPDT_BIOS_IOCTL_CLOCK_GET) {
        snprintf(line, sizeof(line), "clock;");
        gBios += line;
        if (gClockFails) {
            errno = EIO;
            return -1;
        }
        unsigned char *c = static_cast<unsigned char *>(arg);
        memset(c, 0, UPDTBiosClockSize);
        for (int i = 0; i < 3; ++i) {
            c[i] = static_cast<unsigned char>(gClock[i]);
        }
        return 0;
    }
    if (request == VELM_BIOS_IOCTL_POWER_ON_SET) {
        const PowerOnSchedule *s = static_cast<PowerOnSchedule *>(arg);
        snprintf(line, sizeof(line), "schedule %d %d %02u:%02u %#x;", s->count, s->enabled, s->entry[0].hour,
                 s->entry[0].minute, s->entry[0].weekdays);
    } else if (request == VELM_BIOS_IOCTL_HW_CONTROL) {
        snprintf(line, sizeof(line), "control %#llx;",
                 static_cast<unsigned long long>(static_cast<HWControlRequest *>(arg)->code));
    } else {
        snprintf(line, sizeof(line), "unknown %#lx;", request);
    }
    gBios += line;
    return 0;
}

// Builds the transcript expected when the preparation sends a schedule without reading the
// hardware clock: one enabled entry at the wake time of local time t, then the control request.
std::string wakeAt(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    int h = 0, m = 0;
    UPDTRebootWakeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, &h, &m);
    char text[64];
    snprintf(text, sizeof(text), "schedule 1 1 %02d:%02d 0x7f;control 0x5700;", h, m);
    return text;
}

// SetUp writes an empty BIOS device file. The network-install cases show that without it the
// preparation stops with "Failed to get device".
class RebootPrepare : public ::testing::Test {
protected:
    Appliance a_;

    void SetUp() override { a_.writeFile(VELM_BIOS_DEVICE, ""); }

    // Runs fn with the seam and short waits (100 ms a second by default).
    sandbox::RunResult run(const std::function<std::string()> &fn, long waitMs = 100)
    {
        // fn is captured by reference and runs inside the run. What it returns is written to
        // standard output, which becomes the result's out.
        return a_.runFunction([&, waitMs] {
            UPDTWaitMsSet(waitMs);
            VELMHWBiosIoctlSet(fakeBiosIoctl);
            std::string s = fn();
            fputs(s.c_str(), stdout);
            return 0;
        });
    }
};

// A stand-in for the hardware event daemon: a child of the run that records
// every signal it catches, and ends by itself after `lifeMs` (0: never).
// Children are not kept as zombies, so a daemon that ended is gone at once.
pid_t startDaemon(int lifeMs)
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &sa, nullptr);
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        int log = open("/tmp/daemon.signals", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // Static because the handler below must be a captureless lambda to convert to a plain
        // function pointer, so it can reach the descriptor only through a static.
        static int logFd;
        logFd = log;
        struct sigaction record = {};
        record.sa_handler = [](int signo) {
            // Writes one byte per caught signal; SIGTERM, number 15, is logged as P.
            char c = static_cast<char>('A' + signo);
            (void)!write(logFd, &c, 1);
        };
        // Records every signal from 1 to 31 except SIGKILL and SIGSTOP, which cannot be caught.
        for (int s = 1; s < 32; ++s) {
            if (s != SIGKILL && s != SIGSTOP) {
                sigaction(s, &record, nullptr);
            }
        }
        (void)!write(ready[1], "r", 1);
        close(ready[1]);
        if (lifeMs > 0) {
            // 600 ms becomes {0, 600000000}. A caught signal interrupts nanosleep, which leaves
            // the remaining time in left, and the loop sleeps on for it.
            struct timespec left = {lifeMs / 1000, (lifeMs % 1000) * 1000000L};
            while (nanosleep(&left, &left) != 0) {
            }
            // The marker tells the test the daemon ended by itself rather than by a kill.
            int ended = open("/tmp/daemon.ended", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            close(ended);
            _exit(0);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    FILE *f = fopen(UPDT_QOLMD_PID_FILE, "w");
    if (f != nullptr) {
        fprintf(f, "%d\n", pid);
        fclose(f);
    }
    return pid;
}

// The signals that the stand-in caught, one letter each ('A' + number).
std::string daemonSignals()
{
    // Returns an empty string when the file cannot be opened.
    std::string signals;
    FILE *f = fopen("/tmp/daemon.signals", "r");
    for (int c; f != nullptr && (c = fgetc(f)) != EOF;) {
        signals += static_cast<char>(c);
    }
    if (f != nullptr) {
        fclose(f);
    }
    return signals;
}

// No pid file exists, so there is no wait. The transcript is matched against the wake time of the
// second before and the second after the call, since the clock may cross a second during it.
TEST_F(RebootPrepare, WithoutDaemonTheScheduleIsSentAtOnce)
{
    auto r = run([] {
        time_t before = time(nullptr);
        int rc = UPDTRebootPrepare();
        time_t after = time(nullptr);
        bool match = gBios == wakeAt(before) || gBios == wakeAt(after);
        return std::to_string(rc) + " " + (match ? "wake time of now" : gBios) + "\n";
    });
    EXPECT_EQ(r.out, "0 wake time of now\n");
    EXPECT_FALSE(hasLine(r.syslog, "Waiting for qolmd")) << allLines(r.syslog);
}

TEST_F(RebootPrepare, DaemonEndingInTheSecondRoundIsNotKilled)
{
    // 400 ms a second: the daemon ends 600 ms in, during the second wait.
    auto r = run(
        [] {
            pid_t pid = startDaemon(600);
            int rc = UPDTRebootPrepare();
            bool ended = access("/tmp/daemon.ended", F_OK) == 0;
            return std::to_string(rc) + " started=" + std::to_string(pid > 0) + " ended=" + std::to_string(ended) +
                   " signals=[" + daemonSignals() + "]\n";
        },
        400);
    // signals=[] shows that nothing catchable was sent to the daemon before it ended on its own.
    EXPECT_EQ(r.out, "0 started=1 ended=1 signals=[]\n");
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_reboot\.cpp:\d+ Waiting for qolmd terminatation --- 5$)"))
        << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, "Waiting for qolmd terminatation --- 4$")) << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "Waiting for qolmd terminatation --- 3$")) << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "SIGKILL")) << allLines(r.syslog);
}

TEST_F(RebootPrepare, DaemonThatNeverEndsIsKilledAfterFiveRounds)
{
    auto r = run([] {
        // This daemon never ends, so with the default 100 ms rounds it outlives all five and is
        // killed. The schedule is still sent, as the transcript's first nine characters show.
        pid_t pid = startDaemon(0);
        int rc = UPDTRebootPrepare();
        int alive = QARNCProcIsPidAlive(pid);
        return std::to_string(rc) + " alive=" + std::to_string(alive) + " signals=[" + daemonSignals() + "] " +
               gBios.substr(0, 9) + "\n";
    });
    // Killed, and sent nothing it could have caught.
    EXPECT_EQ(r.out, "0 alive=0 signals=[] schedule \n");
    // Keeps only the lines about the daemon, minus the source-file prefix before the first space,
    // to check their exact order.
    std::vector<std::string> waits;
    for (const std::string &l : r.syslog) {
        if (l.find("qolmd") != std::string::npos || l.find("Qolmd") != std::string::npos) {
            waits.push_back(l.substr(l.find(' ') + 1));
        }
    }
    EXPECT_EQ(waits, (std::vector<std::string>{
                         "Waiting for qolmd terminatation --- 5", "Waiting for qolmd terminatation --- 4",
                         "Waiting for qolmd terminatation --- 3", "Waiting for qolmd terminatation --- 2",
                         "Waiting for qolmd terminatation --- 1", "Send SIGKILL to Qolmd"}))
        << allLines(r.syslog);
}

TEST_F(RebootPrepare, NetworkInstallReadsTheHardwareClock)
{
    // In a network install the preparation reads the hardware clock through the seam. The clock is
    // set to 23:58:10, which the wake table maps to 00:00.
    a_.networkInstall(true);
    struct Case {
        const char *what;
        bool device;
        bool fails;
        std::string out;
        const char *log;
    } cases[] = {
        {"the schedule sent", true, false, "0 clock;schedule 1 1 00:00 0x7f;control 0x5700;\n", nullptr},
        {"the clock read failing", true, true, "-1 clock;\n",
         R"(^updater_reboot\.cpp:\d+ Failed to get current time\.$)"},
        {"no BIOS device", false, false, "-1 \n", R"(^updater_reboot\.cpp:\d+ Failed to get device\.$)"},
    };
    for (const Case &c : cases) {
        // The device is removed on the fixture's appliance and stays removed, so this case has to
        // stay last.
        if (!c.device) {
            a_.remove(VELM_BIOS_DEVICE);
        }
        auto r = run([&] {
            gClock[0] = 10;   // 23:58:10
            gClock[1] = 58;
            gClock[2] = 23;
            gClockFails = c.fails;
            // A failing clock read ends the preparation with -1 before any schedule is sent, so
            // the transcript holds only the read.
            int rc = UPDTRebootPrepare();
            return std::to_string(rc) + " " + gBios + "\n";
        });
        EXPECT_EQ(r.out, c.out) << c.what;
        if (c.log != nullptr) {
            EXPECT_TRUE(hasLine(r.syslog, c.log)) << c.what << "\n" << allLines(r.syslog);
            EXPECT_FALSE(hasLine(r.syslog, "Failed to set next power-on")) << c.what;
        }
    }
}

TEST_F(RebootPrepare, RefusedScheduleFails)
{
    // The installed system's clock and a driver that refuses the schedule.
    auto r = run([] {
        // This is not a network install, so there is no clock read: the first request is the
        // schedule, and this driver refuses it.
        VELMHWBiosIoctlSet([](int, unsigned long, void *) {
            errno = EIO;
            return -1;
        });
        return std::to_string(UPDTRebootPrepare()) + "\n";
    });
    EXPECT_EQ(r.out, "-1\n");
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_reboot\.cpp:\d+ Failed to set next power-on\. please do it manually\.$)"))
        << allLines(r.syslog);
}

TEST_F(RebootPrepare, EntryActsOnlyUnderTheNameReboot)
{
    // Removed so the recording tool below can take the poweroff path and count each time the entry
    // powers off.
    for (const char *p : {"/sbin/poweroff", "/sbin/halt"}) {
        a_.remove(p);
    }
    a_.fakeTool("/sbin/poweroff");
    struct Case {
        const char *path;   // nullptr: none
        int result;
        bool acts;
    } cases[] = {
        {"/sbin/reboot", 0, true}, {"reboot", 0, true},           {"/sbin/reboot.bak", 1, false},
        {"/sbin/rebootx", 1, false}, {"/reboot/updater", 1, false}, {"/sbin/Reboot", 1, false},
        {nullptr, -1, false},
    };
    // Tool calls add up over the cases on the one appliance, so calls counts the acting cases so
    // far. Only a path whose last component is exactly reboot acts, sending the schedule and
    // running poweroff once.
    size_t calls = 0;
    for (const Case &c : cases) {
        auto r = run([&] {
            int rc = UPDTRebootMain(c.path);
            return std::to_string(rc) + " " + gBios.substr(0, 8) + "\n";
        });
        const std::string label = c.path != nullptr ? c.path : "(none)";
        EXPECT_EQ(r.out, std::to_string(c.result) + (c.acts ? " schedule\n" : " \n")) << label;
        calls += c.acts ? 1 : 0;
        EXPECT_EQ(a_.toolCalls("/sbin/poweroff").size(), calls) << label;
        if (c.path == nullptr) {
            EXPECT_TRUE(hasLine(r.syslog, R"(^updater_reboot\.cpp:\d+ Invalid parameter\.$)"));
        }
    }
    // A failed preparation powers nothing off.
    a_.networkInstall(true);
    a_.remove(VELM_BIOS_DEVICE);
    // The preparation fails for lack of a device, yet the entry still returns 0.
    auto r = run([] { return std::to_string(UPDTRebootMain("/sbin/reboot")) + "\n"; });
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(a_.toolCalls("/sbin/poweroff").size(), calls);
}

// ---- replacement and restore ----

constexpr char kSystemReboot[] = "#!/bin/sh\necho the system's reboot\n";
// The two script bodies tell apart which program sits at a path after a replacement or a restore.
constexpr char kInstaller[] = "#!/bin/sh\necho the installer\n";

class RebootCommands : public ::testing::Test {
public:
    Appliance a_;

    // Lays out the installed system: reboot as a regular file, poweroff and halt as symbolic links
    // to it, and the installer in /upd.
    void SetUp() override
    {
        for (const char *p : {"/sbin/reboot", "/sbin/poweroff", "/sbin/halt", "/sbin/reboot.bak"}) {
            a_.remove(p);
        }
        a_.writeFile("/sbin/reboot", kSystemReboot, 0755);
        a_.symlink("/sbin/reboot", "/sbin/poweroff");
        a_.symlink("/sbin/reboot", "/sbin/halt");
        a_.writeFile("/upd/updater", kInstaller, 0755);
    }

    // Runs Replace (replace) or Restore in the update directory: the result.
    int call(bool replace, std::vector<std::string> *log = nullptr)
    {
        // Runs from /upd, the directory holding the installer, and 200 marks a failed chdir apart
        // from the results. The result is masked to a byte for the exit status, so -1 comes back
        // as 255 and is turned back into -1 below.
        auto r = a_.runFunction([replace] {
            if (chdir("/upd") != 0) {
                return 200;
            }
            int rc = replace ? UPDTRebootCmdReplace() : UPDTRebootCmdRestore();
            return rc & 0xFF;
        });
        if (log != nullptr) {
            *log = r.syslog;
        }
        return r.status == 255 ? -1 : r.status;
    }

    std::string linkOf(const std::string &path)
    {
        char buf[256];
        // readlink adds no terminator, so the count it returns bounds the string. A path that is
        // not a link gives the empty string.
        ssize_t n = readlink(a_.host(path).c_str(), buf, sizeof(buf));
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

    bool regular(const std::string &path)
    {
        struct stat st;
        // Uses lstat, so a symbolic link to a regular file does not count.
        return lstat(a_.host(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    // The system's own commands, as the system keeps them.
    void expectSystemCommands(const std::string &what, bool poweroff = true, bool halt = true)
    {
        EXPECT_EQ(a_.readFile("/sbin/reboot"), kSystemReboot) << what;
        EXPECT_TRUE(regular("/sbin/reboot")) << what;
        EXPECT_FALSE(a_.exists("/sbin/reboot.bak")) << what;
        // poweroff and halt are checked only when asked, for cases that removed one of them.
        if (poweroff) {
            EXPECT_EQ(linkOf("/sbin/poweroff"), "/sbin/reboot") << what;
        }
        if (halt) {
            EXPECT_EQ(linkOf("/sbin/halt"), "/sbin/reboot") << what;
        }
    }

    // Replace (replace) or Restore with one step made to fail: the path
    // `absent` removed first, or `tool` failing on `target` with status; it
    // must end with result and log the line.
    void failStep(const char *what, bool replace, const char *absent, const char *tool, const char *target,
                  int status, int result, const char *line)
    {
        if (absent != nullptr) {
            a_.remove(absent);
        }
        if (tool != nullptr) {
            failingTool(tool, target, status);
        }
        std::vector<std::string> log;
        EXPECT_EQ(call(replace, &log), result) << what;
        // The line is matched with the source-file prefix and an end anchor, so a longer message
        // does not pass.
        EXPECT_TRUE(hasLine(log, std::string(R"(^updater_reboot\.cpp:\d+ )") + line + "$"))
            << what << "\n" << allLines(log);
    }

    // A copy or link program that fails (status, or killed when status is
    // 0) when its last argument is `target`, and otherwise does the work.
    void failingTool(const char *tool, const std::string &target, int status)
    {
        // The real program is made available under a .real name. The script's loop leaves the last
        // argument in last; on the target it exits with status or kills its own shell with signal
        // 9, which the cases expect as -1. Any other call runs the real program with the same
        // arguments.
        std::string real = std::string("/usr/bin/") + tool + ".real";
        a_.install(std::string("/usr/bin/") + tool, real);
        std::string action = status != 0 ? "exit " + std::to_string(status) : "kill -9 $$";
        a_.fakeToolScript(std::string("/usr/bin/") + tool, "for last in \"$@\"; do :; done\n"
                                                           "[ \"$last\" = " + target + " ] && " + action + "\n"
                                                           "exec " + real + " \"$@\"\n");
    }
};

TEST_F(RebootCommands, ReplaceThenRestoreOnAnInstalledSystem)
{
    // The replacement puts the installer at reboot and keeps the system's reboot as the backup. It
    // also turns poweroff and halt into regular copies of the system's reboot, not links.
    EXPECT_EQ(call(true), 0);
    EXPECT_EQ(a_.readFile("/sbin/reboot"), kInstaller);
    EXPECT_EQ(a_.readFile("/sbin/reboot.bak"), kSystemReboot);
    for (const char *p : {"/sbin/poweroff", "/sbin/halt"}) {
        EXPECT_TRUE(regular(p)) << p;
        EXPECT_EQ(a_.readFile(p), kSystemReboot) << p;
    }
    // A second replacement keeps the system's command under the backup name.
    std::vector<std::string> log;
    // With the backup already there, the second replacement stops with -1 and leaves both files as
    // they were.
    EXPECT_EQ(call(true, &log), -1);
    EXPECT_TRUE(hasLine(log, R"(^updater_reboot\.cpp:\d+ failed to backup reboot binary\.$)")) << allLines(log);
    EXPECT_EQ(a_.readFile("/sbin/reboot"), kInstaller);
    EXPECT_EQ(a_.readFile("/sbin/reboot.bak"), kSystemReboot);

    EXPECT_EQ(call(false), 0);
    expectSystemCommands("restored");
    // Nothing to restore any more.
    EXPECT_EQ(call(false, &log), -1);
    EXPECT_TRUE(hasLine(log, R"(^updater_reboot\.cpp:\d+ backup file does not exist\.$)")) << allLines(log);
    expectSystemCommands("restore without backup");
}

TEST_F(RebootCommands, NetworkInstallTouchesOnlyReboot)
{
    // In a network install only reboot is replaced: poweroff stays a link, and a halt of its own
    // is left untouched by both calls.
    a_.networkInstall(true);
    a_.remove("/sbin/halt");
    a_.writeFile("/sbin/halt", "#!/bin/sh\necho own halt\n", 0755);
    EXPECT_EQ(call(true), 0);
    EXPECT_EQ(a_.readFile("/sbin/reboot"), kInstaller);
    EXPECT_EQ(a_.readFile("/sbin/reboot.bak"), kSystemReboot);
    EXPECT_EQ(linkOf("/sbin/poweroff"), "/sbin/reboot");
    EXPECT_EQ(a_.readFile("/sbin/halt"), "#!/bin/sh\necho own halt\n");
    EXPECT_EQ(call(false), 0);
    EXPECT_EQ(a_.readFile("/sbin/reboot"), kSystemReboot);
    EXPECT_FALSE(a_.exists("/sbin/reboot.bak"));
    EXPECT_EQ(linkOf("/sbin/poweroff"), "/sbin/reboot");
    EXPECT_EQ(a_.readFile("/sbin/halt"), "#!/bin/sh\necho own halt\n");
}

TEST(RebootReplace, EachFailingStepLeavesTheSystemCommands)
{
    struct Case {
        const char *what;
        bool network;
        const char *absent;      // a path removed before the replacement
        const char *tool;        // a failing copy program, or nullptr
        const char *target;
        int status;              // the tool's status (0: killed by a signal)
        int result;
        const char *log;
        bool poweroff, halt;     // present afterwards as links to reboot
    } cases[] = {
        {"no reboot to back up", false, "/sbin/reboot", nullptr, "", 0, -1, "failed to backup reboot binary\\.",
         true, true},
        {"poweroff not removable", false, "/sbin/poweroff", nullptr, "", 0, -1,
         "failed to remove original poweroff\\.", false, true},
        {"halt not removable", false, "/sbin/halt", nullptr, "", 0, -1, "failed to remove original halt\\.", true,
         false},
        {"poweroff not copied", false, nullptr, "cp", "/sbin/poweroff", 3, 3, "failed to create new poweroff\\.",
         true, true},
        {"halt not copied", false, nullptr, "cp", "/sbin/halt", 4, 4, "failed to create new halt\\.", true, true},
        {"reboot not copied", false, nullptr, "cp", "/sbin/reboot", 5, 5, "failed to create new reboot\\.", true,
         true},
        {"copy killed", false, nullptr, "cp", "/sbin/halt", 0, -1, "failed to create new halt\\.", true, true},
        {"no installer", false, "/upd/updater", nullptr, "", 0, 1, "failed to create new reboot\\.", true, true},
        {"network install, reboot not copied", true, nullptr, "cp", "/sbin/reboot", 6, 6,
         "failed to create new reboot\\.", true, true},
    };
    for (const Case &c : cases) {
        // Builds a fresh fixture for each case. TestBody is pure in testing::Test, so it gets an
        // empty body, and SetUp is called by hand.
        struct Fixture : RebootCommands {
            void TestBody() override {}
        } f;
        f.SetUp();
        f.a_.networkInstall(c.network);
        // A copy failing with a status returns that status, and a killed copy returns -1. Without
        // the installer the result is 1.
        f.failStep(c.what, true, c.absent, c.tool, c.target, c.status, c.result, c.log);
        // With no reboot to back up, neither reboot nor a backup exists afterwards. The other
        // cases find the system's commands back in place, less the one removed.
        if (c.absent != nullptr && strcmp(c.absent, "/sbin/reboot") == 0) {
            EXPECT_FALSE(f.a_.exists("/sbin/reboot")) << c.what;
            EXPECT_FALSE(f.a_.exists("/sbin/reboot.bak")) << c.what;
        } else {
            f.expectSystemCommands(c.what, c.poweroff, c.halt);
        }
        if (!c.poweroff) {
            EXPECT_FALSE(f.a_.exists("/sbin/poweroff")) << c.what;
        }
        if (!c.halt) {
            EXPECT_FALSE(f.a_.exists("/sbin/halt")) << c.what;
        }
    }
}

TEST(RebootRestore, EachFailingStep)
{
    struct Case {
        const char *what;
        const char *absent;
        const char *tool;
        const char *target;
        int status;
        int result;
        const char *log;
    } cases[] = {
        {"replaced reboot gone", "/sbin/reboot", nullptr, "", 0, -1, "failed to remove replaced reboot\\."},
        {"poweroff gone", "/sbin/poweroff", nullptr, "", 0, -1, "failed to remove replaced poweroff\\."},
        {"halt gone", "/sbin/halt", nullptr, "", 0, -1, "failed to remove replaced halt\\."},
        {"poweroff not linked", nullptr, "ln", "/sbin/poweroff", 6, 6, "failed to restore poweroff\\."},
        {"halt not linked", nullptr, "ln", "/sbin/halt", 7, 7, "failed to restore halt\\."},
        {"link killed", nullptr, "ln", "/sbin/poweroff", 0, -1, "failed to restore poweroff\\."},
    };
    for (const Case &c : cases) {
        struct Fixture : RebootCommands {
            void TestBody() override {}
        } f;
        f.SetUp();
        // Every restore case starts from a successful replacement.
        ASSERT_EQ(f.call(true), 0) << c.what;
        // Removing a file the restore expects fails with -1. A failing link passes its status on,
        // or gives -1 when killed.
        f.failStep(c.what, false, c.absent, c.tool, c.target, c.status, c.result, c.log);
        if (c.tool != nullptr) {
            // The system's reboot is back before poweroff and halt are linked.
            EXPECT_EQ(f.a_.readFile("/sbin/reboot"), kSystemReboot) << c.what;
            EXPECT_FALSE(f.a_.exists("/sbin/reboot.bak")) << c.what;
        }
    }
}

}  // namespace
