// The hardware controller and the BIOS driver: the wake-up schedule's
// conversion to the hardware clock, the driver records as they would reach
// the driver (through the replaceable request function), and the commands on
// the controller's serial line (a pty slave in the appliance's own devpts).
#include "velm.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::hasLine;

// ---- what reaches the driver ----

struct DriverRequest {
    // The request number as the recorder saw it.
    unsigned long number;
    // The argument size, taken from bits 16 to 29 of number.
    size_t size;
    // Up to 308 bytes of the argument; 308 is exactly the size read from the schedule request
    // 0xc1344b13.
    uint8_t bytes[308];
};

// Lives in memory shared with the appliance's children, so the test reads
// what a run sent.
struct DriverLog {
    // Returned by recordRequest for every call. Tests set it before a run, and BiosDriver::run
    // does not reset it.
    int result;   // what the driver answers
    // Counts every call, including those past the eight that are stored.
    int count;
    DriverRequest request[8];
};

// Mapped once per test process and reused; sharedDriverLog clears it on every call.
DriverLog *gDriver = nullptr;

// Maps the log as shared anonymous memory, so children forked after the mapping write into the
// same pages the test reads. It is zeroed on every call, so result and count start at 0. A failed
// mapping aborts.
DriverLog *sharedDriverLog()
{
    if (gDriver == nullptr) {
        void *p = mmap(nullptr, sizeof(DriverLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            abort();
        }
        gDriver = static_cast<DriverLog *>(p);
    }
    memset(gDriver, 0, sizeof(DriverLog));
    return gDriver;
}

// Has the shape of the request function that VELMHWBiosIoctlSet installs. It stores the number,
// the size read from it and a copy of the argument, then answers with gDriver->result. For
// 0xc0904b01, (number >> 16) & 0x3FFF = 0xc090 & 0x3FFF = 0x90, which is 144 bytes; for 0xc1344b13
// it is 0x134, 308 bytes.
int recordRequest(int fd, unsigned long number, void *arg)
{
    (void)fd;
    if (gDriver->count < 8) {
        DriverRequest &r = gDriver->request[gDriver->count];
        r.number = number;
        r.size = (number >> 16) & 0x3FFF;
        // Copies no more than bytes can hold, whatever size the number claims.
        memcpy(r.bytes, arg, r.size < sizeof(r.bytes) ? r.size : sizeof(r.bytes));
    }
    ++gDriver->count;
    return gDriver->result;
}

// Reads the recorded bytes back as the control record that was sent.
HWControlRequest controlOf(const DriverRequest &r)
{
    HWControlRequest c;
    memcpy(&c, r.bytes, sizeof(c));
    return c;
}

PowerOnSchedule scheduleOf(const DriverRequest &r)
{
    PowerOnSchedule s;
    memcpy(&s, r.bytes, sizeof(s));
    return s;
}

// An appliance with a plain file standing at the driver's path; runs fn with
// the recorder in place and prints fn's result and the error code.
class BiosDriver : public ::testing::Test {
protected:
    // An empty plain file at the driver's path lets the open succeed; the shared log is cleared
    // for each test.
    BiosDriver() : log(sharedDriverLog()) { a.writeFile(VELM_BIOS_DEVICE, ""); }

    // Installs the recorder inside the run before fn, then prints rc, adding the error code only
    // when rc is negative; stdout is flushed so the line reaches r.out. Only count is reset here,
    // so a result set by the test stays in force.
    sandbox::RunResult run(const std::function<int()> &fn)
    {
        log->count = 0;
        sandbox::RunResult r = a.runFunction([&fn] {
            VELMHWBiosIoctlSet(recordRequest);
            int rc = fn();
            printf("rc=%d err=0x%04X\n", rc, rc < 0 ? QARNCErrGet() : 0);
            fflush(stdout);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }

    sandbox::Appliance a;
    DriverLog *log;
};

// ---- the schedule's conversion ----

TEST(PowerOnConversion, EntriesMoveToTheHardwareClock)
{
    // hours and minutes are added to local time to reach the hardware clock; they are the zone's
    // offset with its sign turned. weekdays is a bitmask with bit 0 for day 0. In UTC+2, 00:10 on
    // day 0 becomes 22:10 on day 6. In UTC+14, 00:00 on days 0 and 6 (0x41) becomes 10:00 on days
    // 6 and 5 (0x60).
    struct Case {
        const char *zone;
        int hours, minutes;   // the offset of that zone
        PowerOnEntry local, hw;
    } cases[] = {
        {"UTC+2, 00:10 day 0", -2, 0, {10, 0, 1 << 0}, {10, 22, 1 << 6}},
        {"UTC+5:30, 00:20 day 3", -5, -30, {20, 0, 1 << 3}, {50, 18, 1 << 2}},
        {"UTC-3:30, 23:45 day 1", 3, 30, {45, 23, 1 << 1}, {15, 3, 1 << 2}},
        {"UTC-3:30, 23:45 day 6 wraps to day 0", 3, 30, {45, 23, 1 << 6}, {15, 3, 1 << 0}},
        {"UTC+2, noon every day", -2, 0, {0, 12, 0x7F}, {0, 10, 0x7F}},
        {"UTC, unchanged", 0, 0, {59, 23, 0x15}, {59, 23, 0x15}},
        {"UTC+14, 00:00 days 0 and 6", -14, 0, {0, 0, 0x41}, {0, 10, 0x60}},
    };
    for (const Case &c : cases) {
        // Filled with 0xAA so that a field the call leaves unwritten shows up.
        PowerOnEntry out{0xAA, 0xAA, 0xAA};
        ASSERT_EQ(VELMPowerOnEntryConvert(&c.local, c.hours, c.minutes, &out), 0) << c.zone;
        EXPECT_EQ(out.minute, c.hw.minute) << c.zone;
        EXPECT_EQ(out.hour, c.hw.hour) << c.zone;
        EXPECT_EQ(out.weekdays, c.hw.weekdays) << c.zone;
    }
    // Out of range: nothing written.
    for (PowerOnEntry bad : {PowerOnEntry{0, 24, 1}, PowerOnEntry{60, 0, 1}, PowerOnEntry{0, 255, 1}}) {
        PowerOnEntry out{7, 7, 7};
        EXPECT_EQ(VELMPowerOnEntryConvert(&bad, 0, 0, &out), -1);
        EXPECT_EQ(out.minute, 7);
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    }
}

TEST(PowerOnConversion, ClockOffsetFollowsTheZoneAndDaylightSaving)
{
    // TZ is saved here and restored at the end, followed by tzset, so later tests see the zone
    // they started with.
    const char *saved = getenv("TZ");
    std::string old = saved != nullptr ? saved : "";
    struct Case {
        const char *tz;
        time_t when;
        int hours, minutes;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200 /* 2026-07-01 12:00 UTC */, -2, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1768478400 /* 2026-01-15 12:00 UTC */, -1, 0},
        {"<+0530>-5:30", 1782907200, -5, -30},
        {"<-0330>3:30", 1782907200, 3, 30},
        {"NST3:30NDT,M3.2.0,M11.1.0", 1782907200, 2, 30},
        {"UTC0", 1782907200, 0, 0},
    };
    // Both fields carry the same sign, the UTC offset turned around. CET gives -2 in summer and -1
    // in winter. The NST rule in summer is UTC-2:30, which gives 2 and 30.
    for (const Case &c : cases) {
        setenv("TZ", c.tz, 1);
        // 99 shows a field the call left unwritten.
        int h = 99, m = 99;
        VELMPowerOnClockOffset(c.when, &h, &m);
        EXPECT_EQ(h, c.hours) << c.tz;
        EXPECT_EQ(m, c.minutes) << c.tz;
    }
    if (saved != nullptr) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// ---- the schedule through the driver ----

TEST_F(BiosDriver, EnabledScheduleIsConvertedThenTheTimerSwitchedOn)
{
    // With the zone at UTC+2, entry 0 (00:10, day 0) goes out as 22:10 on day 6, and entry 1
    // (07:30, every day) as 05:30. Two requests follow: the converted schedule, then control code
    // 0x5700 with size 0 and an all-zero data field.
    auto r = run([] {
        setenv("TZ", "<+02>-2", 1);
        PowerOnSchedule s;
        memset(&s, 0x5A, sizeof(s));   // beyond count: must not travel
        s.count = 2;
        s.enabled = 1;
        s.entry[0] = {10, 0, 1 << 0};
        s.entry[1] = {30, 7, 0x7F};
        return VELMExternalAutoPowerOnHWSet(&s);
    });
    EXPECT_NE(r.out.find("rc=0 "), std::string::npos) << r.out;
    ASSERT_EQ(log->count, 2);
    EXPECT_EQ(log->request[0].number, 0xc1344b13UL);
    PowerOnSchedule sent = scheduleOf(log->request[0]);
    EXPECT_EQ(sent.count, 2);
    EXPECT_EQ(sent.enabled, 1);
    EXPECT_EQ(sent.entry[0].minute, 10);
    EXPECT_EQ(sent.entry[0].hour, 22);
    EXPECT_EQ(sent.entry[0].weekdays, 1 << 6);
    EXPECT_EQ(sent.entry[1].minute, 30);
    EXPECT_EQ(sent.entry[1].hour, 5);
    EXPECT_EQ(sent.entry[1].weekdays, 0x7F);
    // Entries past count held 0x5A bytes in the input and arrive as zeros.
    for (int i = 2; i < PowerOnScheduleMaxEntries; ++i) {
        EXPECT_EQ(sent.entry[i].minute | sent.entry[i].hour | sent.entry[i].weekdays, 0) << i;
    }
    EXPECT_EQ(log->request[1].number, 0xc0904b01UL);
    HWControlRequest on = controlOf(log->request[1]);
    EXPECT_EQ(on.code, 0x5700);
    EXPECT_EQ(on.size, 0);
    EXPECT_EQ(std::string(on.data, sizeof(on.data)), std::string(sizeof(on.data), '\0'));
}

TEST_F(BiosDriver, DisabledScheduleTravelsAsGivenThenTheTimerSwitchedOff)
{
    // With enabled 0 the schedule is sent byte for byte, including count 101 and the out-of-range
    // entry, and then code 0x5701 follows.
    run([] {
        PowerOnSchedule s;
        memset(&s, 0x5A, sizeof(s));
        s.count = 101;   // not looked at: nothing is converted
        s.enabled = 0;
        s.entry[0] = {61, 25, 0xFF};
        return VELMExternalAutoPowerOnHWSet(&s);
    });
    ASSERT_EQ(log->count, 2);
    PowerOnSchedule want;
    memset(&want, 0x5A, sizeof(want));
    want.count = 101;
    want.enabled = 0;
    want.entry[0] = {61, 25, 0xFF};
    EXPECT_EQ(memcmp(log->request[0].bytes, &want, sizeof(want)), 0);
    EXPECT_EQ(controlOf(log->request[1]).code, 0x5701);
}

TEST_F(BiosDriver, BadSchedulesAreRefusedBeforeTheDriverIsOpened)
{
    // Without the driver's node a refusal that opened it would say so.
    a.remove(VELM_BIOS_DEVICE);
    struct Case {
        const char *what;
        int count;
        PowerOnEntry entry;
    } cases[] = {
        {"hour 24", 1, {0, 24, 1}},
        {"minute 60", 1, {60, 0, 1}},
        {"hour 255", 1, {0, 255, 1}},
        {"count 101", 101, {0, 0, 1}},
        {"count -1", -1, {0, 0, 1}},
    };
    // Count 101 or -1, an out-of-range entry, or a null schedule all give -1 with 0x0D00 and no
    // request. The node is gone, so a call that had opened it would answer 0x0900 instead, as the
    // last case shows.
    for (const Case &c : cases) {
        auto r = run([&c] {
            PowerOnSchedule s{};
            s.count = c.count;
            s.enabled = 1;
            s.entry[0] = c.entry;
            return VELMExternalAutoPowerOnHWSet(&s);
        });
        EXPECT_NE(r.out.find("rc=-1 err=0x0D00"), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(log->count, 0) << c.what;
    }
    auto r = run([] { return VELMExternalAutoPowerOnHWSet(nullptr); });
    EXPECT_NE(r.out.find("rc=-1 err=0x0D00"), std::string::npos) << r.out;
    // A good schedule without the driver fails on the open.
    r = run([] {
        PowerOnSchedule s{};
        s.count = 1;
        s.enabled = 1;
        return VELMExternalAutoPowerOnHWSet(&s);
    });
    EXPECT_NE(r.out.find("rc=-1 err=0x0900"), std::string::npos) << r.out;
}

TEST_F(BiosDriver, RefusedScheduleSendsNoTimerCode)
{
    // The driver refuses the schedule, so the call stops with 0x6C00 after that one request and
    // the timer code is not sent.
    log->result = -1;
    auto r = run([] {
        PowerOnSchedule s{};
        s.enabled = 1;
        return VELMExternalAutoPowerOnHWSet(&s);
    });
    EXPECT_NE(r.out.find("rc=-1 err=0x6C00"), std::string::npos) << r.out;
    EXPECT_EQ(log->count, 1);
}

TEST_F(BiosDriver, NullRestoresTheSystemCall)
{
    // VELMHWBiosIoctlSet returns the function it replaces. After it gets null, the request goes to
    // the plain file, which refuses it with 0x6C00, and the recorder sees nothing.
    auto r = run([] {
        // The recorder is in place; NULL hands it back and restores the
        // system call, which the plain file at the driver's path refuses.
        if (VELMHWBiosIoctlSet(nullptr) != recordRequest) {
            return 100;
        }
        return VELMExternalHWExternalControl(0x5400, 0, nullptr, 1);
    });
    EXPECT_NE(r.out.find("rc=-1 err=0x6C00"), std::string::npos) << r.out;
    EXPECT_EQ(log->count, 0);
}

// ---- control requests to the driver ----

TEST_F(BiosDriver, ControlRecordCarriesCodeSizeAndTheCutText)
{
    // size is sent as given, 200 included, but the data field takes at most 127 characters and
    // stops at the text's end. 2 of "abc" gives "ab" and 10 gives "abc"; size 0, with or without
    // data, leaves the field all zero.
    static const std::string longText(200, 'x');
    struct Case {
        int size;
        const char *data;
        std::string text;   // what the record's data holds before its zero fill
    } cases[] = {
        {200, longText.c_str(), std::string(127, 'x')},
        {2, "abc", "ab"},
        {10, "abc", "abc"},
        {127, longText.c_str(), std::string(127, 'x')},
        {0, "abc", ""},
        {0, nullptr, ""},
    };
    for (const Case &c : cases) {
        // Set on every pass, because run resets only count; the 7 comes back as the call's result.
        log->result = 7;
        auto r = run([&c] { return VELMExternalHWExternalControl(0x5205, c.size, c.data, 2); });
        // The driver's answer is passed on.
        EXPECT_NE(r.out.find("rc=7 "), std::string::npos) << r.out;
        ASSERT_EQ(log->count, 1) << c.size;
        EXPECT_EQ(log->request[0].number, 0xc0904b01UL);
        HWControlRequest sent = controlOf(log->request[0]);
        EXPECT_EQ(sent.code, 0x5205);
        EXPECT_EQ(sent.size, c.size);
        std::string want = c.text + std::string(sizeof(sent.data) - c.text.size(), '\0');
        EXPECT_EQ(std::string(sent.data, sizeof(sent.data)), want) << c.size;
    }
}

TEST_F(BiosDriver, ControlTypeGateThenSizeRules)
{
    // Types 1 to 8 and 101 to 104 pass the gate; any other type gets -1 and a CheckControlType
    // syslog line before anything else is checked. Past the gate, a positive size without data
    // gives -1, a negative size with data gives 0 but sends nothing, and a negative size without
    // data gives -1.
    struct Case {
        int type, size;
        const char *data;
        const char *rc;
        int sent;
    } cases[] = {
        {0, 0, nullptr, "rc=-1 ", 0},   {9, 0, nullptr, "rc=-1 ", 0},   {100, 0, nullptr, "rc=-1 ", 0},
        {105, 0, nullptr, "rc=-1 ", 0}, {-1, 0, nullptr, "rc=-1 ", 0},  {1, 0, nullptr, "rc=0 ", 1},
        {8, 0, nullptr, "rc=0 ", 1},    {101, 0, nullptr, "rc=0 ", 1},  {104, 0, nullptr, "rc=0 ", 1},
        // The type gate comes first, then a size without data, then a negative size.
        {9, 4, nullptr, "rc=-1 ", 0},   {3, 4, nullptr, "rc=-1 ", 0},   {3, -4, "abc", "rc=0 ", 0},
        {3, -4, nullptr, "rc=-1 ", 0},  {9, -4, "abc", "rc=-1 ", 0},
    };
    for (const Case &c : cases) {
        auto r = run([&c] { return VELMExternalHWExternalControl(0x5400, c.size, c.data, c.type); });
        std::string what = "type " + std::to_string(c.type) + " size " + std::to_string(c.size);
        EXPECT_NE(r.out.find(c.rc), std::string::npos) << what << ": " << r.out;
        EXPECT_EQ(log->count, c.sent) << what;
        // Mirrors the gate, so the syslog line is expected exactly for the refused types.
        bool refused = !(c.type >= 1 && c.type <= 8) && !(c.type >= 101 && c.type <= 104);
        EXPECT_EQ(hasLine(r.syslog, "^external_hw_external_control\\.cpp:[0-9]+ CheckControlType failed, type=" +
                                        std::to_string(c.type) + "$"),
                  refused)
            << what << "\n" << sandbox::allLines(r.syslog);
    }
}

// ---- the controller's serial line ----

// In the run: a devpts of its own, its first slave standing at "/dev/ttyS1",
// and the master on *master.  A second descriptor keeps the slave open so
// nothing written is lost when the code under test closes its own.
bool controllerLine(int *master)
{
    // Every failing step returns false. The descriptor from the final open is not stored, so it
    // stays open for the rest of the run.
    if (mkdir("/dev/pts", 0755) != 0 && errno != EEXIST) {
        return false;
    }
    // newinstance keeps this devpts apart from any other, and ptmxmode=0666 lets its ptmx be
    // opened.
    if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0) {
        return false;
    }
    *master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
    // unlockpt must succeed before the slave can be opened.
    if (*master < 0 || unlockpt(*master) != 0) {
        return false;
    }
    char *name = ptsname(*master);
    // The controller line's path becomes a symbolic link to the slave's name.
    if (name == nullptr || symlink(name, VELM_CONTROLLER_LINE) != 0) {
        return false;
    }
    return open(VELM_CONTROLLER_LINE, O_RDWR | O_NOCTTY) >= 0;
}

std::string drain(int master)
{
    std::string got;
    pollfd p{master, POLLIN, 0};
    // What was written is in the master's queue before the call returned.
    while (poll(&p, 1, got.empty() ? 100 : 10) > 0) {
        char buf[64];
        ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Writes two lowercase hex digits per byte, so a zero byte shows as 00; b has room for the two
// digits and the terminating zero.
std::string hex(const std::string &s)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof(b), "%02x", c);
        out += b;
    }
    return out;
}

TEST(ControllerLine, EachCodeSendsItsCommandOnly)
{
    sandbox::Appliance a;
    // With supportuart2 set to "yes", control codes go to the serial line instead of the driver,
    // so the recorder must stay at zero calls.
    a.systemInfo({{"supportuart2", "yes"}});
    DriverLog *log = sharedDriverLog();
    a.writeFile(VELM_BIOS_DEVICE, "");
    struct Case {
        int code;
        std::string bytes;
    };
    // Each listed code writes its own command. Unlisted codes fall back by their high byte: 0x08
    // and 0x10 give "8", 0x09 and 0x11 give ";", and any other, 0x5208 included, gives a single
    // zero byte.
    static const std::vector<Case> cases = {
        {0x4002, "4"}, {0x4003, "5"}, {0x5100, "B"}, {0x5101, "@"}, {0x5102, "A"}, {0x5200, "8"},
        {0x5201, ":"}, {0x5202, ";"}, {0x5203, "7"}, {0x5204, "9"}, {0x5205, "LA1"}, {0x5206, "LA2"},
        {0x5207, "LA3"}, {0x5301, "3"}, {0x5302, "2"}, {0x5400, "1"}, {0x5500, "q"}, {0x5600, "p"},
        {0x5700, "s"}, {0x5701, "r"}, {0x5800, "u"}, {0x5801, "t"},
        // Unlisted codes by their high byte.
        {0x0801, "8"}, {0x1005, "8"}, {0x0903, ";"}, {0x1100, ";"},
        {0x1234, std::string(1, '\0')}, {0x0001, std::string(1, '\0')}, {0x5208, std::string(1, '\0')},
    };
    auto r = a.runFunction([] {
        VELMHWBiosIoctlSet(recordRequest);
        int master = -1;
        if (!controllerLine(&master)) {
            perror("controller line");
            return 1;
        }
        for (const Case &c : cases) {
            auto start = std::chrono::steady_clock::now();
            // Size and data stay behind on this path.
            int rc = VELMExternalHWExternalControl(c.code, 5, "hello", 1);
            // Times the call alone, on the steady clock, so changes to the system clock do not
            // skew the result.
            long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count();
            printf("%04x rc=%d bytes=%s ms=%ld\n", c.code, rc, hex(drain(master)).c_str(), ms);
        }
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(log->count, 0);
    for (const Case &c : cases) {
        char head[64];
        // Each code must show rc 0 and exactly its expected bytes; the time is parsed from what
        // follows "ms=".
        snprintf(head, sizeof(head), "%04x rc=0 bytes=%s ms=", c.code, hex(c.bytes).c_str());
        size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << head << "\n" << r.out;
        long ms = atol(r.out.c_str() + at + strlen(head));
        // Only the two power commands wait for the controller.
        long least = c.code == 0x5301 ? 1200 : c.code == 0x5302 ? 600 : 0;
        EXPECT_GE(ms, least) << head;
        if (least == 0) {
            EXPECT_LT(ms, 500) << head;
        }
    }
}

TEST(ControllerLine, OnlyAnExactYesChoosesTheLine)
{
    // A value that differs from "yes" by case or by a trailing space keeps the driver path, so the
    // call succeeds with one recorded request.
    for (const char *value : {"Yes", "yes "}) {
        sandbox::Appliance a;
        a.systemInfo({{"supportuart2", value}});
        a.writeFile(VELM_BIOS_DEVICE, "");
        DriverLog *log = sharedDriverLog();
        auto r = a.runFunction([] {
            VELMHWBiosIoctlSet(recordRequest);
            return VELMExternalHWExternalControl(0x5400, 0, nullptr, 1) == 0 ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0) << value;
        EXPECT_EQ(log->count, 1) << value;
    }
}

TEST(ControllerLine, MissingLineIsAnError)
{
    sandbox::Appliance a;
    a.systemInfo({{"supportuart2", "yes"}});
    // With uart2 chosen but no line at its path, the call fails and logs the open error with errno
    // 2.
    auto r = a.runFunction([] { return VELMExternalHWExternalControl(0x5400, 0, nullptr, 1) == -1 ? 0 : 1; });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(hasLine(r.syslog, R"(^external_hw_external_control\.cpp:[0-9]+ open uart2 error, error=\(2\)No such file or directory$)"))
        << sandbox::allLines(r.syslog);
}

// ---- the hardware version ----

TEST(HardwareVersion, CutAtTheFirstDashJOtherwiseWithItsLineEnd)
{
    // The version is cut before the first "-j"; without one, the newline stays. A 40-character
    // entry read into 32 bytes keeps 31 characters and the zero. An empty or missing entry, or a
    // size of 0, gives -1.
    struct Case {
        const char *entry;   // nullptr: no kernel entry
        int size;
        const char *rc;
    } cases[] = {
        {"DX-j1\n", 32, "rc=0 [DX]"},
        {"VX2000\n", 32, "rc=0 [VX2000\n]"},
        {"AB-jx-jy\n", 32, "rc=0 [AB]"},
        {"0123456789012345678901234567890123456789\n", 32, "rc=0 [0123456789012345678901234567890]"},
        {"", 32, "rc=-1 "},
        {nullptr, 32, "rc=-1 "},
        {"DX-j1\n", 0, "rc=-1 "},
    };
    for (const Case &c : cases) {
        sandbox::Appliance a;
        if (c.entry != nullptr) {
            a.kernelEntry("velm_hw_version", c.entry);
        }
        auto r = a.runFunction([&c] {
            char buf[64];
            // Filled with 'Z' so that a missing terminating zero would run into visible bytes.
            memset(buf, 'Z', sizeof(buf));
            int rc = VELMHWVersionGet(buf, c.size);
            printf("rc=%d [%s]", rc, rc == 0 ? buf : "");
            fflush(stdout);
            return 0;
        });
        // rfind at position 0 checks only that r.out starts with c.rc.
        EXPECT_EQ(r.out.rfind(c.rc, 0), 0u) << (c.entry ? c.entry : "(none)") << ": " << r.out;
    }
}

}  // namespace
