// Chip operations of both port-multiplier families against a register model
// standing behind the four slots that reach the hardware (ReadGpio,
// WriteGpio, Wait, Signal), in the sandbox appliance.
#include "velm.h"

#include "ebox_fixture.h"
#include "sandbox_print.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <time.h>
#include <vector>

namespace {

using eboxtest::Chip;
using eboxtest::Host;
using eboxtest::HostDir;
using sandbox::logged;

// What the chip shows on each pin (a queue: the front is read and dropped
// while more values follow), and what was done to it.
struct RegisterModel {
    // Pins that are never set read as 0, because operator[] creates an empty queue; the last value
    // in a queue is never dropped, so it repeats on every later read.
    std::map<int, std::deque<unsigned int>> pins;
    // A space-separated trace: rN is a read of pin N, xN a failed read, w<hex> a written word, W a
    // wait, W! a failed wait and S a signal.
    std::string events;
    // Waits minus signals; Step flags a run as UNBALANCED when this ends nonzero or when a wait
    // came while another was still held.
    int depth = 0;
    bool nested = false;
    bool failWait = false;
    // reads is incremented before the comparison, so its first value is 1 and the default
    // failReadAt of 0 never fires.
    int failReadAt = 0;   // the n-th read (1-based) fails
    int reads = 0;
};

// A global, because the handle slots are plain function pointers with no context argument.
RegisterModel gModel;

void event(const std::string &e)
{
    if (!gModel.events.empty()) {
        gModel.events += ' ';
    }
    gModel.events += e;
}

// On the chosen failing read it returns 0 and leaves *value untouched; otherwise it returns the
// front value, or 0 for an empty queue.
int modelRead(EBoxUnitHandle *, int pin, unsigned int *value)
{
    ++gModel.reads;
    if (gModel.reads == gModel.failReadAt) {
        event("x" + std::to_string(pin));
        return 0;
    }
    event("r" + std::to_string(pin));
    std::deque<unsigned int> &q = gModel.pins[pin];
    *value = q.empty() ? 0u : q.front();
    if (q.size() > 1) {
        q.pop_front();
    }
    return 1;
}

int modelWrite(EBoxUnitHandle *, unsigned int word)
{
    char text[16];
    snprintf(text, sizeof(text), "w%x", word);
    event(text);
    return 1;
}

// A failing wait returns 0 without raising the depth, so a caller that stops there leaves the
// model balanced.
int modelWait(EBoxUnitHandle *)
{
    if (gModel.failWait) {
        event("W!");
        return 0;
    }
    if (gModel.depth > 0) {
        gModel.nested = true;
    }
    ++gModel.depth;
    event("W");
    return 1;
}

int modelSignal(EBoxUnitHandle *)
{
    --gModel.depth;
    event("S");
    return 1;
}

// An IsPowerOn replacement that reports an unknown power state as -1.
int powerUnknown(EBoxUnitHandle *, const unsigned int *)
{
    return -1;
}

// An ioctl replacement that answers only request 0x80044b29, by storing 1 through arg; every other
// request gets -1.
int answerSupported(int, unsigned long request, void *arg)
{
    if (request != 0x80044b29UL) {
        return -1;
    }
    *static_cast<uint32_t *>(arg) = 1;
    return 0;
}

// The chip handle of host n with the register model in its four slots.
EBoxUnitHandle ModelHandle(int n)
{
    // Installed before VELMEBoxHandleGet runs.
    VELMHWBiosIoctlSet(answerSupported);
    EBoxUnitHandle h;
    // On failure the handle is zeroed but still gets the four model slots, so later steps run and
    // print their results.
    if (!VELMEBoxHandleGet(HostDir(n).c_str(), &h, n)) {
        printf("no handle for host%d\n", n);
        memset(&h, 0, sizeof(h));
    }
    // Only these four slots are replaced; every other slot keeps what VELMEBoxHandleGet set, so
    // the chip operations under test run their own code over the model.
    h.ReadGpio = modelRead;
    h.WriteGpio = modelWrite;
    h.Wait = modelWait;
    h.Signal = modelSignal;
    return h;
}

// Runs one operation on a fresh model and prints "label result: events".
void Step(const char *label, const std::map<int, std::deque<unsigned int>> &pins, int (*op)(EBoxUnitHandle *h),
          EBoxUnitHandle *h)
{
    // Each step starts from a fresh model, so events, failure settings and depth never carry over
    // from the step before.
    gModel = RegisterModel();
    gModel.pins = pins;
    int rc = op(h);
    printf("%s %d:%s%s%s\n", label, rc, gModel.events.empty() ? "" : " ", gModel.events.c_str(),
           gModel.nested || gModel.depth != 0 ? " UNBALANCED" : "");
}

class EBoxChipOps : public eboxtest::EBoxAppliance {
protected:
    // Every run starts with a 1000 µs pulse hold, which keeps the pulse steps short.
    void inRun() const override { VELMEBoxPulseHoldUsSet(1000); }
};

// The OP lambdas capture nothing, so the handle and the per-step argument reach them through these
// globals.
EBoxUnitHandle *gH;
int gArg;

// A captureless lambda that converts to Step's function pointer. Inside expr, h is the lambda's
// parameter, which Step sets to gH, and not any local h of the test.
#define OP(expr) [](EBoxUnitHandle *h) -> int { (void)h; return (expr); }

TEST_F(EBoxChipOps, FirstFamilyLedsFansAndRaid)
{
    Host(a, 1, Chip("3726", "EBX-A01", "0"));
    std::vector<std::string> syslog;
    std::string out = run(
        [] {
            EBoxUnitHandle h = ModelHandle(1);
            gH = &h;
            const std::map<int, std::deque<unsigned int>> idle = {{3, {0}}, {4, {0}}, {5, {0}}};
            // Disk LED bits follow the index; for example, index 2 writes w4 (1 << 2). Indices -1
            // and 3 are rejected before any wait.
            for (int index : {-1, 0, 2, 3}) {
                gArg = index;
                Step(("led index " + std::to_string(index)).c_str(), idle,
                     OP(VELMEBox3xxxLedDiskStatusControl(h, 4, gArg)), gH);
            }
            Step("led status 5", idle, OP(VELMEBox3xxxLedDiskStatusControl(h, 5, 0)), gH);
            // Status bits above the five LEDs never reach the written word.
            Step("led high bits", {{3, {0xFFFD}}, {4, {0}}, {5, {0}}}, OP(VELMEBox3xxxLedDiskStatusControl(h, 3, 0)),
                 gH);
            Step("all on", idle, OP(VELMEBox3xxxLedDiskStatusAllControl(h, 4)), gH);
            Step("all off kept", {{3, {0x7C}}, {4, {0x18}}, {5, {0x1C}}},
                 OP(VELMEBox3xxxLedDiskStatusAllControl(h, 3)), gH);
            // Per the expected output, state 1 writes 0x800 and state 2 writes 0x1000; state 3 is
            // rejected before any chip access.
            for (int state : {0, 1, 2, 3}) {
                gArg = state;
                Step(("raid " + std::to_string(state)).c_str(), {{3, {0}}, {4, {0}}, {5, {0xC}}},
                     OP(VELMEBox3xxxLedRaidReadyControl(h, gArg)), gH);
            }
            // Levels 1 to 9 map to 0x420, 0x400 (levels 2-4), 0x20 (level 5) and 0 (levels 6-9);
            // levels 0 and 10 are rejected without touching the chip.
            for (int level = 0; level <= 10; ++level) {
                gArg = level;
                Step(("fan " + std::to_string(level)).c_str(), {{3, {0}}, {4, {0x18}}, {5, {0}}},
                     OP(VELMEBox3xxxFanControl(h, gArg)), gH);
            }
            // With bit 1 of pin 3 set, the operation stops after that single read and returns 0.
            Step("unit off", {{3, {0x2}}, {4, {0}}, {5, {0}}}, OP(VELMEBox3xxxFanControl(h, 3)), gH);
        },
        &syslog);
    EXPECT_EQ(out,
              "led index -1 0:\n"
              "led index 0 1: W r3 r4 r5 w1 S\n"
              "led index 2 1: W r3 r4 r5 w4 S\n"
              "led index 3 0:\n"
              "led status 5 0:\n"
              "led high bits 1: W r3 r4 r5 w1e S\n"
              "all on 1: W r3 r4 r5 w1f S\n"
              "all off kept 1: W r3 r4 r5 w9c20 S\n"
              "raid 0 1: W r3 r4 r5 w0 S\n"
              "raid 1 1: W r3 r4 r5 w800 S\n"
              "raid 2 1: W r3 r4 r5 w1000 S\n"
              "raid 3 0:\n"
              "fan 0 0:\n"
              "fan 1 1: W r3 r4 r5 w420 S\n"
              "fan 2 1: W r3 r4 r5 w400 S\n"
              "fan 3 1: W r3 r4 r5 w400 S\n"
              "fan 4 1: W r3 r4 r5 w400 S\n"
              "fan 5 1: W r3 r4 r5 w20 S\n"
              "fan 6 1: W r3 r4 r5 w0 S\n"
              "fan 7 1: W r3 r4 r5 w0 S\n"
              "fan 8 1: W r3 r4 r5 w0 S\n"
              "fan 9 1: W r3 r4 r5 w0 S\n"
              "fan 10 0:\n"
              "unit off 0: W r3 S\n");
    EXPECT_EQ(notLogged(syslog, {"ebox_3xxx_led_disk_status_control.cpp:", " Unsupport disk status led control",
                                 " Unsupport raid ready led control", " Unsupport fan control"}), kAllLogged);
}

TEST_F(EBoxChipOps, FirstFamilyPowerBuzzerAndQueries)
{
    Host(a, 1, Chip("3726", "EBX-A02", "0"));
    Host(a, 2, Chip("3826", "EBX-A04", "0"));
    Host(a, 3, Chip("3726", "EBX-A07", "0"));
    std::string out = run([] {
        EBoxUnitHandle h = ModelHandle(1);
        gH = &h;
        // The buzzer mute is a pulse inside one held wait: 0, then 0x2000, then 0.
        Step("buzzer", {{3, {0}}, {4, {0}}, {5, {0}}}, OP(VELMEBox3xxxPsuBuzzerMute(h)), gH);
        // Pin 4 bit 1 set: the unit is off.
        Step("on", {{4, {0x2}}}, OP(VELMEBox3xxxPowerControl(h, 1)), gH);
        // Both directions pulse the same 0x40 word. The state is read in one locked step and read
        // again in a second step before the pulse, so a change in between cancels it.
        Step("off", {{4, {0x0}}}, OP(VELMEBox3xxxPowerControl(h, 0)), gH);
        Step("on already", {{4, {0x0}}}, OP(VELMEBox3xxxPowerControl(h, 1)), gH);
        // Another process switched it on between the look and the pulse.
        Step("on stale", {{4, {0x2, 0x0}}}, OP(VELMEBox3xxxPowerControl(h, 1)), gH);
        // Per the expected output, pin 4 value 0x1 gives speed 1, 0x8 gives 4 and 0 gives 6; 0xB
        // has bit 1 set, so the unit is off and the result is 1.
        Step("speed fast", {{4, {0x1}}}, OP(VELMEBox3xxxFanspeedGet(h)), gH);
        Step("speed mid", {{4, {0x8}}}, OP(VELMEBox3xxxFanspeedGet(h)), gH);
        Step("speed low", {{4, {0x0}}}, OP(VELMEBox3xxxFanspeedGet(h)), gH);
        Step("speed unit off", {{4, {0xB}}}, OP(VELMEBox3xxxFanspeedGet(h)), gH);
        // Static so that the captureless OP lambda can point at it; -7 shows that the call
        // overwrites it. 0x60 gives rc 2 with flags 3, and 0x40 gives rc 1 with flags 2.
        static int flags = -7;
        Step("supplies", {{4, {0x60}}}, OP(VELMEBox3xxxRedandantPowerStatGet(h, &flags)), gH);
        printf("flags %d\n", flags);
        Step("supplies one", {{4, {0x40}}}, OP(VELMEBox3xxxRedandantPowerStatGet(h, &flags)), gH);
        printf("flags %d\n", flags);
        // Per-fan form, row A2: fan bits from pin 6 after two status bits,
        // bits 0 and 2 swapped; a fan counts as failed when one sample shows it.
        Step("fans A2", {{6, {0x4, 0x0, 0x0}}}, OP(VELMEBox3xxxWhichFanErr(h, nullptr)), gH);
        // Worked case: 0x8 >> 2 is 0x2, which is bit 1 and so fan 2. In the first step, 0x4 >> 2
        // is bit 0, which the swap turns into 4.
        Step("fans A2 bit1", {{6, {0x0, 0x8, 0x0}}}, OP(VELMEBox3xxxWhichFanErr(h, nullptr)), gH);
        Step("fans A2 unit off", {{6, {0x2}}}, OP(VELMEBox3xxxWhichFanErr(h, nullptr)), gH);
        gModel = RegisterModel();
        EBoxUnitHandle unknown = h;
        unknown.IsPowerOn = powerUnknown;
        gH = &unknown;
        // Unlike the second family, this one reads pin 6 once before it gives up with -1.
        Step("fans power unknown", {{6, {0x0}}}, OP(VELMEBox3xxxWhichFanErr(h, nullptr)), gH);
        gH = &h;
        // Called directly, without Step, so the read failure can be set. The second sample fails,
        // and the signal still follows the failed read.
        gModel = RegisterModel();
        gModel.failReadAt = 2;
        gModel.pins = {{6, {0x0}}};
        printf("fans read fails %d: %s\n", VELMEBox3xxxWhichFanErr(&h, nullptr), gModel.events.c_str());

        EBoxUnitHandle b = ModelHandle(2);
        gH = &b;
        // Two fans: a bit beyond them (0x10 >> 2) is no fan.
        Step("fans A4", {{1, {0x4, 0x0, 0x10}}}, OP(VELMEBox3xxxWhichFanErr(h, nullptr)), gH);
        Step("button disabled?", {{5, {0x10}}}, OP(VELMEBox3826IsPowerbtnDisabled(h)), gH);
        Step("disable again", {{5, {0x10}}}, OP(VELMEBox3826PowerBtnDisableSet(h, 1)), gH);
        // Enabling reads pin 5 in one step, then reads pins 3, 4 and 5 and writes 0 in a second
        // step.
        Step("enable", {{5, {0x10}}, {3, {0}}, {4, {0}}}, OP(VELMEBox3826PowerBtnDisableSet(h, 0)), gH);
        Step("switch mode", {{5, {0x20}}}, OP(VELMEBox3826SwitchModeGet(h)), gH);

        EBoxUnitHandle c = ModelHandle(3);
        gH = &c;
        Step("any fan", {{4, {0x0, 0x1}}}, OP(VELMEBox3xxxFanErrGet(h, nullptr)), gH);
        Step("any fan none", {{4, {0x3}}}, OP(VELMEBox3xxxFanErrGet(h, nullptr)), gH);
        static unsigned int inputs = 0x1;
        // With a non-null inputs pointer, the call returns 1 without any chip access.
        Step("any fan inputs", {}, OP(VELMEBox3xxxFanErrGet(h, &inputs)), gH);
        // Whichever sample fails, the result is -1 and the signal follows the failed read.
        for (int at : {1, 2, 3}) {
            gModel = RegisterModel();
            gModel.failReadAt = at;
            gModel.pins = {{4, {0x0}}};
            printf("any fan read %d fails %d: %s\n", at, VELMEBox3xxxFanErrGet(&c, nullptr), gModel.events.c_str());
        }
        // The pointer values differ from run to run, so the exact comparison stops at "tables" and
        // only null versus non-null is checked after it.
        printf("tables %p %p %p\n", reinterpret_cast<void *>(h.RedundantPowerStatGet),
               reinterpret_cast<void *>(b.RedundantPowerStatGet), reinterpret_cast<void *>(c.SwitchModeGet));
    });
    EXPECT_EQ(out.substr(0, out.find("tables")),
              "buzzer 1: W r3 r4 r5 w0 w2000 w0 S\n"
              "on 1: W r4 S W r4 w40 w0 S\n"
              "off 1: W r4 S W r4 w40 w0 S\n"
              "on already 0: W r4 S\n"
              "on stale 0: W r4 S W r4 S\n"
              "speed fast 1: W r4 S\n"
              "speed mid 4: W r4 S\n"
              "speed low 6: W r4 S\n"
              "speed unit off 1: W r4 S\n"
              "supplies 2: W r4 S\n"
              "flags 3\n"
              "supplies one 1: W r4 S\n"
              "flags 2\n"
              "fans A2 4: W r6 S W r6 S W r6 S\n"
              "fans A2 bit1 2: W r6 S W r6 S W r6 S\n"
              "fans A2 unit off 0: W r6 S\n"
              "fans power unknown -1: W r6 S\n"
              "fans read fails -1: W r6 S W x6 S\n"
              "fans A4 1: W r1 S W r1 S W r1 S\n"
              "button disabled? 1: W r5 S\n"
              "disable again 1: W r5 S\n"
              "enable 1: W r5 S W r3 r4 r5 w0 S\n"
              "switch mode 1: W r5 S\n"
              "any fan 1: W r4 S W r4 S\n"
              "any fan none 0: W r4 S W r4 S W r4 S\n"
              "any fan inputs 1:\n"
              "any fan read 1 fails -1: W x4 S\n"
              "any fan read 2 fails -1: W r4 S W x4 S\n"
              "any fan read 3 fails -1: W r4 S W r4 S W x4 S\n");
    // Redundant power only on row A2; power-button operations on A4-A6.
    EXPECT_EQ(out.find("tables 0x"), out.find("tables")) << out;
    // On glibc, %p prints a null pointer as "(nil)".
    EXPECT_NE(out.find("(nil) (nil)\n"), std::string::npos) << out;
}

TEST_F(EBoxChipOps, ErrorStateAndFailingSteps)
{
    // The fourth Chip argument varies: "yes", empty, "maybe", and left out for host 4.
    Host(a, 1, Chip("3726", "EBX-A02", "0", "yes"));
    Host(a, 2, Chip("3726", "EBX-A02", "0", ""));
    Host(a, 3, Chip("3726", "EBX-A02", "0", "maybe"));
    Host(a, 4, Chip("3726", "EBX-A02", "0"));
    Host(a, 5, Chip("9705", "EBX-B02", "0", "yes"));
    std::vector<std::string> syslog;
    std::string out = run(
        [] {
            static int flags;
            for (int n : {1, 2, 3}) {
                EBoxUnitHandle h = ModelHandle(n);
                gH = &h;
                std::map<int, std::deque<unsigned int>> pins = {{3, {0}}, {4, {0}}, {5, {0}}};
                printf("host%d\n", n);
                // For hosts 1 to 3 the expected output shows no events: every operation returns a
                // fixed value without touching the chip. Host 1 gets success values, while hosts 2
                // and 3 get 0 or -1.
                Step(" led", pins, OP(VELMEBox3xxxLedDiskStatusControl(h, 4, 0)), gH);
                Step(" fan", pins, OP(VELMEBox3xxxFanControl(h, 1)), gH);
                Step(" power", pins, OP(VELMEBox3xxxPowerControl(h, 0)), gH);
                Step(" buzzer", pins, OP(VELMEBox3xxxPsuBuzzerMute(h)), gH);
                Step(" speed", pins, OP(VELMEBox3xxxFanspeedGet(h)), gH);
                Step(" supplies", pins, OP(VELMEBox3xxxRedandantPowerStatGet(h, &flags)), gH);
                Step(" fans", pins, OP(VELMEBox3xxxWhichFanErr(h, nullptr)), gH);
                Step(" on?", pins, OP(VELMEBox3xxxIsPowerOn(h, nullptr)), gH);
            }
            EBoxUnitHandle h = ModelHandle(4);
            gH = &h;
            gModel = RegisterModel();
            gModel.failWait = true;
            // When the wait fails, the result is 0 with no signal and no read.
            printf("wait fails %d: %s\n", VELMEBox3xxxFanControl(&h, 1), gModel.events.c_str());
            gModel = RegisterModel();
            gModel.failReadAt = 3;
            // When the third read fails, the signal is still sent and no word is written.
            printf("read fails %d: %s\n", VELMEBox3xxxFanControl(&h, 1), gModel.events.c_str());
            EBoxUnitHandle b = ModelHandle(5);
            gH = &b;
            printf("host5\n");
            // The second family under "yes" answers led 1, speed 6, supplies 255 and mode -2, and
            // returns 0 for deep sleep and light, again without chip access.
            Step(" led", {}, OP(VELMEBox9705LedDiskStatusControl(h, 4, 0)), gH);
            Step(" deep sleep", {}, OP(VELMEBox9705DeepSleepLedCtl(h, 1)), gH);
            Step(" light", {}, OP(VELMEBox9705LedDiskLight(h, 1)), gH);
            Step(" speed", {}, OP(VELMEBox9705FanspeedGet(h)), gH);
            Step(" supplies", {}, OP(VELMEBox9705RedandantPowerStatGet(h, &flags)), gH);
            Step(" mode", {}, OP(VELMEBox9705SwitchModeGet(h)), gH);
        },
        &syslog);
    EXPECT_EQ(out,
              "host1\n"
              " led 1:\n fan 1:\n power 1:\n buzzer 1:\n speed 6:\n supplies 255:\n fans 0:\n on? 1:\n"
              "host2\n"
              " led 0:\n fan 0:\n power 0:\n buzzer 0:\n speed 1:\n supplies -1:\n fans -1:\n on? -1:\n"
              "host3\n"
              " led 0:\n fan 0:\n power 0:\n buzzer 0:\n speed 1:\n supplies -1:\n fans -1:\n on? -1:\n"
              "wait fails 0: W!\n"
              "read fails 0: W r3 r4 x5 S\n"
              "host5\n"
              " led 1:\n deep sleep 0:\n light 0:\n speed 6:\n supplies 255:\n mode -2:\n");
    EXPECT_EQ(notLogged(syslog, {"value of [error_handle] is [maybe]. Not right", "ebox_internal.cpp:",
                                 " Wait fail"}), kAllLogged);
}

TEST_F(EBoxChipOps, SecondFamilyOperations)
{
    Host(a, 1, Chip("9705", "EBX-B02", "0"));
    Host(a, 2, Chip("9705", "EBX-B03", "0"));
    std::vector<std::string> syslog;
    std::string out = run(
        [] {
            EBoxUnitHandle h = ModelHandle(1);
            gH = &h;
            for (int index : {-1, 0, 4, 5}) {
                gArg = index;
                // The error code is cleared before each step; rejected indices -1 and 5 leave
                // 0x0D00 set.
                QARNCErrSet(0, "", 0);
                // Accepted indices write 0x400 together with their bit: index 0 writes 0x401 and
                // index 4 writes 0x410.
                Step(("led index " + std::to_string(index)).c_str(), {{17, {0}}},
                     OP(VELMEBox9705LedDiskStatusControl(h, 4, gArg)), gH);
                printf(" err 0x%04X\n", QARNCErrGet());
            }
            Step("led status 5", {{17, {0}}}, OP(VELMEBox9705LedDiskStatusControl(h, 5, 0)), gH);
            // Only bits 0-7 of a value read go back: bit 10 would name pin 18.
            Step("led high bits", {{17, {0x7FFF}}}, OP(VELMEBox9705LedDiskStatusControl(h, 3, 0)), gH);
            Step("all on", {{17, {0x80}}}, OP(VELMEBox9705LedDiskStatusAllControl(h, 4)), gH);
            Step("all off", {{17, {0xDF}}}, OP(VELMEBox9705LedDiskStatusAllControl(h, 3)), gH);
            // Worked case: 0x13 keeps its low bits 0x3 and drops bit 4. States 0, 1, 2 and 5 set
            // bits 2-3 to 00, 01, 10 and 11, so state 1 gives 0x1007. States 3 and 4 are rejected.
            for (int state : {0, 1, 2, 3, 4, 5}) {
                gArg = state;
                Step(("raid " + std::to_string(state)).c_str(), {{20, {0x13}}},
                     OP(VELMEBox9705LedRaidReadyControl(h, gArg)), gH);
            }
            // Worked case: 0x3C loses bit 4 (0x2C), and the low two bits become 3, 2 (levels 2-4),
            // 1 (level 5) or 0 (levels 6-9).
            for (int level = 0; level <= 10; ++level) {
                gArg = level;
                Step(("fan " + std::to_string(level)).c_str(), {{20, {0x3C}}}, OP(VELMEBox9705FanControl(h, gArg)),
                     gH);
            }
            Step("deep sleep on", {{17, {0x1}}}, OP(VELMEBox9705DeepSleepLedCtl(h, 1)), gH);
            // Bit 6 set means the light is off: turning it on from 0x41 writes 0x401, and turning
            // it off from 0x1 writes 0x441.
            Step("light on", {{17, {0x41}}}, OP(VELMEBox9705LedDiskLight(h, 1)), gH);
            Step("light off", {{17, {0x1}}}, OP(VELMEBox9705LedDiskLight(h, 0)), gH);
            // From 0x1F01 only the low byte 0x01 goes back, pulsed as 0x401, 0x421, 0x401.
            Step("buzzer", {{17, {0x1F01}}}, OP(VELMEBox9705PsuBuzzerMute(h)), gH);
            // Pin 18 bit 5 set: the unit is on.
            Step("on", {{18, {0x0}}}, OP(VELMEBox9705PowerControl(h, 1)), gH);
            Step("off", {{18, {0x20}}}, OP(VELMEBox9705PowerControl(h, 0)), gH);
            Step("on already", {{18, {0x20}}}, OP(VELMEBox9705PowerControl(h, 1)), gH);
            // The state is read three times before the pulse step; a fourth read that shows 0x20
            // (already on) cancels the pulse and returns 0.
            Step("on stale", {{18, {0x0, 0x0, 0x0, 0x20}}}, OP(VELMEBox9705PowerControl(h, 1)), gH);
            // Disabling sets bit 5 (0x2 becomes 0x1022); if bit 5 is already set, one read is
            // enough.
            Step("disable", {{20, {0x2}}}, OP(VELMEBox9705PowerBtnDisableSet(h, 1)), gH);
            Step("disable again", {{20, {0x20}}}, OP(VELMEBox9705PowerBtnDisableSet(h, 1)), gH);
            Step("mode", {{19, {0x1}}}, OP(VELMEBox9705SwitchModeGet(h)), gH);
            // With bit 5 of 0x2D set the unit is on, and its low bits 0x0D give 13; 0x0F has bit 5
            // clear and gives 0.
            Step("fans", {{18, {0x2D}}}, OP(VELMEBox9705WhichFanErr(h, nullptr)), gH);
            Step("fans unit off", {{18, {0x0F}}}, OP(VELMEBox9705WhichFanErr(h, nullptr)), gH);
            // Seven reads of pin 18 come before pin 20's code is read; codes 0 to 3 give speeds 6,
            // 5, 4 and 1.
            for (unsigned int code : {0u, 1u, 2u, 3u}) {
                gArg = static_cast<int>(code);
                Step(("speed " + std::to_string(code)).c_str(), {{18, {0x20}}, {20, {code}}},
                     OP(VELMEBox9705FanspeedGet(h)), gH);
            }
            // Bit 0 of pin 18 ends the operation with 1 before pin 20 is read.
            Step("speed fan failed", {{18, {0x21}}}, OP(VELMEBox9705FanspeedGet(h)), gH);
            static int flags = -7;
            // 0xE0 gives rc 2 with flags 3; 0xC0 has bit 5 clear, and the operation returns 0 with
            // flags 0.
            Step("supplies", {{18, {0xE0}}}, OP(VELMEBox9705RedandantPowerStatGet(h, &flags)), gH);
            printf("flags %d\n", flags);
            Step("supplies unit off", {{18, {0xC0}}}, OP(VELMEBox9705RedandantPowerStatGet(h, &flags)), gH);
            printf("flags %d\n", flags);
            EBoxUnitHandle unknown = h;
            unknown.IsPowerOn = powerUnknown;
            gH = &unknown;
            // An unknown power state gives -1 here with no chip access at all.
            Step("fans power unknown", {{18, {0x2D}}}, OP(VELMEBox9705WhichFanErr(h, nullptr)), gH);
            EBoxUnitHandle b = ModelHandle(2);
            printf("B3 %p %p\n", reinterpret_cast<void *>(b.RedundantPowerStatGet),
                   reinterpret_cast<void *>(b.PsuBuzzerMute));
        },
        &syslog);
    EXPECT_EQ(out,
              "led index -1 0:\n err 0x0D00\n"
              "led index 0 1: W r17 w401 S\n err 0x0000\n"
              "led index 4 1: W r17 w410 S\n err 0x0000\n"
              "led index 5 0:\n err 0x0D00\n"
              "led status 5 0:\n"
              "led high bits 1: W r17 w4fe S\n"
              "all on 1: W r17 w49f S\n"
              "all off 1: W r17 w4c0 S\n"
              "raid 0 1: W r20 w1003 S\n"
              "raid 1 1: W r20 w1007 S\n"
              "raid 2 1: W r20 w100b S\n"
              "raid 3 0:\n"
              "raid 4 0:\n"
              "raid 5 1: W r20 w100f S\n"
              "fan 0 0:\n"
              "fan 1 1: W r20 w102f S\n"
              "fan 2 1: W r20 w102e S\n"
              "fan 3 1: W r20 w102e S\n"
              "fan 4 1: W r20 w102e S\n"
              "fan 5 1: W r20 w102d S\n"
              "fan 6 1: W r20 w102c S\n"
              "fan 7 1: W r20 w102c S\n"
              "fan 8 1: W r20 w102c S\n"
              "fan 9 1: W r20 w102c S\n"
              "fan 10 0:\n"
              "deep sleep on 1: W r17 w481 S\n"
              "light on 1: W r17 w401 S\n"
              "light off 1: W r17 w441 S\n"
              "buzzer 1: W r17 w401 w421 w401 S\n"
              "on 1: W r18 S W r18 S W r18 S W r18 w1010 w1000 S\n"
              "off 1: W r18 S W r18 S W r18 S W r18 w1010 w1000 S\n"
              "on already 0: W r18 S W r18 S W r18 S\n"
              "on stale 0: W r18 S W r18 S W r18 S W r18 S\n"
              "disable 1: W r20 S W r20 w1022 S\n"
              "disable again 1: W r20 S\n"
              "mode 1: W r19 S\n"
              "fans 13: W r18 S W r18 S W r18 S W r18 S\n"
              "fans unit off 0: W r18 S W r18 S W r18 S\n"
              "speed 0 6: W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r20 S\n"
              "speed 1 5: W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r20 S\n"
              "speed 2 4: W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r20 S\n"
              "speed 3 1: W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r20 S\n"
              "speed fan failed 1: W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S W r18 S\n"
              "supplies 2: W r18 S W r18 S W r18 S W r18 S\n"
              "flags 3\n"
              "supplies unit off 0: W r18 S W r18 S W r18 S\n"
              "flags 0\n"
              "fans power unknown -1:\n"
              "B3 (nil) (nil)\n");
}

TEST_F(EBoxChipOps, FurtherChipsAndPulseTimes)
{
    // The third Chip argument is "1" for all three hosts, which the code below treats as further
    // chips.
    Host(a, 1, Chip("3726", "EBX-A01", "1"));
    Host(a, 2, Chip("3726", "EBX-A07", "1"));
    Host(a, 3, Chip("9705", "EBX-B03", "1"));
    std::string out = run([] {
        // Further chips of rows A1-A3 show their disk states on pin 6.
        EBoxUnitHandle h = ModelHandle(1);
        gH = &h;
        // This further chip reads pin 6 where the main chip reads pin 3, and status 4 at index 1
        // writes w2.
        Step("A1 further led", {{6, {0}}, {4, {0}}, {5, {0}}}, OP(VELMEBox3xxxLedDiskStatusControl(h, 4, 1)), gH);
        EBoxUnitHandle none = ModelHandle(2);
        printf("A7 further slots %d %d\n", none.LedDiskStatusControl != nullptr, none.VendorIdGet != nullptr);
        EBoxUnitHandle b = ModelHandle(3);
        gH = &b;
        // From 0x1F, turning the light off keeps the low byte and sets bit 6, which gives 0x45f.
        Step("B3 further light", {{17, {0x1F}}}, OP(h->LedDiskLight(h, 0)), gH);
        printf("B3 further power %d fans %d\n", b.PowerControl != nullptr, b.FanNumGet != nullptr);
        // After -1, per the expected output, the holds read 5000 for argument 1 and 7000000 for
        // argument 0.
        VELMEBoxPulseHoldUsSet(-1);
        printf("holds %u %u\n", VELMEBoxPulseHoldUs(1), VELMEBoxPulseHoldUs(0));
        // A 250000 µs hold is 0.25 s, which is the threshold the elapsed time is checked against.
        VELMEBoxPulseHoldUsSet(250000);
        gH = &h;
        timespec t0;
        timespec t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        EBoxUnitHandle mainChip = h;
        // The chip's own power check reads pin 4 through the model; 0x0 means on, so switching off
        // pulses 0x40.
        mainChip.IsPowerOn = VELMEBox3xxxIsPowerOn;
        gModel = RegisterModel();
        gModel.pins = {{4, {0x0}}};
        int rc = VELMEBox3xxxPowerControl(&mainChip, 0);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        // Elapsed seconds from the two monotonic stamps; a negative nanosecond difference is
        // absorbed by the seconds term.
        double held = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
        printf("off %d held %d: %s\n", rc, held >= 0.25, gModel.events.c_str());
    });
    EXPECT_EQ(out,
              "A1 further led 1: W r6 r4 r5 w2 S\n"
              "A7 further slots 0 0\n"
              "B3 further light 1: W r17 w45f S\n"
              "B3 further power 0 fans 0\n"
              "holds 5000 7000000\n"
              "off 1 held 1: W r4 S W r4 w40 w0 S\n");
}

}  // namespace
