// Expansion units in the sandbox appliance: the GPIO file and the host
// semaphores, chip handle tables, the host scan and merge, and the unit
// operations over a chain of chips.
#include "velm.h"

#include "ebox_fixture.h"
#include "slot_sandbox_names.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <functional>
#include <string>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The value the fake BIOS call reports for the support query. Tests change it to turn support on
// or off.
uint32_t gAnswer = 1;
// Counts support queries, so the test can check that a positive answer is kept.
int gAsked = 0;

// Installed as the BIOS ioctl. Only the one request code is answered, by storing gAnswer into the
// caller's 32-bit word; any other request returns -1.
int answerSupport(int, unsigned long request, void *arg)
{
    if (request != 0x80044b29UL) {
        return -1;
    }
    ++gAsked;
    *static_cast<uint32_t *>(arg) = gAnswer;
    return 0;
}

using eboxtest::Chip;
using eboxtest::Host;
using eboxtest::HostDir;

class EBox : public eboxtest::EBoxAppliance {
protected:
    // Installed inside each run, before the code under test.
    void inRun() const override { VELMHWBiosIoctlSet(answerSupport); }
};

// ---- GPIO file ----

std::vector<std::string> gWritten;

// GPIO write seam: records the text instead of writing a file, ignores the path and returns 1.
int recordWrite(const char *, const char *text)
{
    gWritten.push_back(text);
    return 1;
}

// GPIO read seam: every read yields "0x2".
int answerRead(const char *, char *value, int size)
{
    snprintf(value, static_cast<size_t>(size), "0x2");
    return 1;
}

// Joins the recorded writes with spaces and clears them, so each printed line shows one call's
// writes only.
std::string Written()
{
    std::string s;
    for (const std::string &w : gWritten) {
        s += (s.empty() ? "" : " ") + w;
    }
    gWritten.clear();
    return s;
}

// Through the seam, each write and each read goes out as three words. For the same value, the
// words differ between EBX-B03 and EBX-B08. The same "0x2" answer reads back as 0x1 for EBX-B01
// and 0x2 for EBX-B03, so the value read depends on the chip's handle.
TEST_F(EBox, GpioFileSeamAndRealFile)
{
    Host(a, 1, Chip("9705", "EBX-B03", "0"));
    Host(a, 2, Chip("9705", "EBX-B08", "0"));
    Host(a, 3, Chip("9705", "EBX-B01", "0"));
    a.writeFile("/tmp/gpio", "0x123456");
    a.writeFile("/tmp/gpio_read", "gpio=0x1f\n");
    std::string out = run([] {
        VELMEBoxGpioFileSet(recordWrite, answerRead);
        for (int n : {1, 2}) {
            EBoxUnitHandle h;
            VELMEBoxHandleGet(HostDir(n).c_str(), &h, n);
            int rc = VELMEBox9705WriteGpio(&h, 0x1005);
            printf("write host%d %d: %s\n", n, rc, Written().c_str());
        }
        for (int n : {3, 1}) {
            EBoxUnitHandle h;
            VELMEBoxHandleGet(HostDir(n).c_str(), &h, n);
            unsigned int v = 0;
            int rc = VELMEBox9705ReadGpio(&h, 20, &v);
            printf("read host%d %d 0x%x: %s\n", n, rc, v, Written().c_str());
        }
        // With the seams cleared, real files are used. The new word replaces "0x123456" entirely,
        // a read returns the text after "gpio=" without the newline, and a missing file or null
        // path gives 0.
        VELMEBoxGpioFileSet(nullptr, nullptr);
        printf("real %d [", VELMEBoxGpioFileWrite("/tmp/gpio", 0x40));
        FILE *f = fopen("/tmp/gpio", "r");
        char buf[32] = {};
        if (f != nullptr) {
            size_t n = fread(buf, 1, sizeof(buf) - 1, f);
            buf[n] = '\0';
            fclose(f);
        }
        printf("%s]\n", buf);
        char value[32];
        printf("read %d %s\n", VELMEBoxGpioFileRead("/tmp/gpio_read", value, sizeof(value)), value);
        printf("missing %d %d\n", VELMEBoxGpioFileWrite("/tmp/none", 1), VELMEBoxGpioFileWrite(nullptr, 1));
        // A word that does not go out whole is not written.
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            // SIGXFSZ is ignored so that passing the 2-byte size limit fails the write instead of
            // killing the child. The exit status carries the return value, which is expected to be
            // 0 because the word could not go out whole.
            signal(SIGXFSZ, SIG_IGN);
            rlimit lim{2, 2};
            setrlimit(RLIMIT_FSIZE, &lim);
            _exit(VELMEBoxGpioFileWrite("/tmp/gpio", 0x40));
        }
        int status = -1;
        waitpid(child, &status, 0);
        printf("limited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    });
    EXPECT_EQ(out,
              "write host1 1: 0x1305 0x1205 0x1305\n"
              "write host2 1: 0x1309 0x1209 0x1309\n"
              "read host3 1 0x1: 0x1300 0x1100 0x1300\n"
              "read host1 1 0x2: 0x1300 0x1100 0x1300\n"
              "real 1 [0x40]\n"
              "read 1 0x1f\n"
              "missing 0 0\n"
              "limited 0\n");
}

// ---- Host semaphores ----

void SemState(int id, const char *label)
{
    // Prints the permission bits and the value of the set's one semaphore.
    semid_ds ds{};
    semctl(id, 0, IPC_STAT, &ds);
    printf("%s mode %o value %d\n", label, ds.sem_perm.mode & 0777, semctl(id, 0, GETVAL));
}

TEST_F(EBox, HostSemaphores)
{
    for (int n : {1, 2, 3}) {
        Host(a, n, Chip("3726", "EBX-A07", "0"));
    }
    std::vector<std::string> syslog;
    std::string out = run(
        [] {
            EBoxUnitHandle h;
            EBoxUnitHandle again;
            VELMEBoxHandleGet(HostDir(1).c_str(), &h, 1);
            VELMEBoxHandleGet(HostDir(1).c_str(), &again, 1);
            // Two handles of one host share the same set, created with mode 600 and value 1, so
            // there is a single holder at a time.
            printf("same %d\n", h.Semid >= 0 && h.Semid == again.Semid);
            SemState(h.Semid, "new");
            // A set another user holds is refused; root's wide one is narrowed.
            int foreign = semget(VELM_EBOX_SEM_KEY_BASE + 2, 1, IPC_CREAT | 0666);
            semid_ds ds{};
            semctl(foreign, 0, IPC_STAT, &ds);
            ds.sem_perm.uid = 1000;
            semctl(foreign, 0, IPC_SET, &ds);
            int wide = semget(VELM_EBOX_SEM_KEY_BASE + 3, 1, IPC_CREAT | 0666);
            semctl(wide, 0, SETVAL, 1);
            EBoxUnitHandle other;
            VELMEBoxHandleGet(HostDir(2).c_str(), &other, 2);
            printf("foreign %d wait %d\n", other.Semid, VELMEBox3xxxWait(&other));
            EBoxUnitHandle narrowed;
            VELMEBoxHandleGet(HostDir(3).c_str(), &narrowed, 3);
            SemState(narrowed.Semid, "wide");
            // A holder that dies gives the host back.
            pid_t child = fork();
            if (child == 0) {
                VELMEBox3xxxWait(&h);
                raise(SIGKILL);
                _exit(0);
            }
            waitpid(child, nullptr, 0);
            SemState(h.Semid, "after kill");
            // A second process waits while the host is held.
            printf("hold %d\n", VELMEBox3xxxWait(&h));
            int fds[2];
            if (pipe(fds) != 0) {
                return;
            }
            // The child waits on the held host. A 300 ms poll returning 0 shows it has written
            // nothing yet. After the release it gets 1, writes "1" and signals, so the value ends
            // at 1.
            child = fork();
            if (child == 0) {
                int rc = VELMEBox3xxxWait(&h);
                if (write(fds[1], rc == 1 ? "1" : "0", 1) != 1) {
                    _exit(1);
                }
                VELMEBox3xxxSignal(&h);
                _exit(0);
            }
            pollfd p{fds[0], POLLIN, 0};
            printf("blocked %d\n", poll(&p, 1, 300) == 0);
            printf("release %d\n", VELMEBox3xxxSignal(&h));
            char c = '?';
            int got = poll(&p, 1, 5000) == 1 && read(fds[0], &c, 1) == 1;
            printf("second got %d %c\n", got, c);
            waitpid(child, nullptr, 0);
            SemState(h.Semid, "end");
        },
        &syslog);
    EXPECT_EQ(out,
              "same 1\n"
              "new mode 600 value 1\n"
              "foreign -1 wait 0\n"
              "wide mode 600 value 1\n"
              "after kill mode 600 value 1\n"
              "hold 1\n"
              "blocked 1\n"
              "release 1\n"
              "second got 1 1\n"
              "end mode 600 value 1\n");
    EXPECT_EQ(notLogged(syslog, {"ebox_handle_get.cpp:", " init public member Semid fail\n", "ebox_3xxx_wait.cpp:",
                                 " VELMEBox3xxxSemGet fail\n"}), kAllLogged);
}

// ---- Support test and chip handles ----

TEST_F(EBox, SupportAskedUntilYes)
{
    // Only an answer of 1 counts as support. Answers 3 and 0 give 0 and are asked again. After the
    // first yes the result is kept, so the fourth call returns 1 without asking, making three
    // queries in all.
    std::string out = run([] {
        gAsked = 0;
        gAnswer = 3;
        int first = VELMEBoxIsSupported();
        gAnswer = 0;
        int second = VELMEBoxIsSupported();
        gAnswer = 1;
        int third = VELMEBoxIsSupported();
        gAnswer = 0;
        int fourth = VELMEBoxIsSupported();
        printf("%d %d %d %d asked %d\n", first, second, third, fourth, gAsked);
    });
    EXPECT_EQ(out, "0 0 1 1 asked 3\n");
}

// Names which fan-error function the handle holds: per-fan, any-fan, the 9705 one, none, or
// another.
const char *FanForm(const EBoxUnitHandle &h)
{
    if (h.WhichFanErr == nullptr) {
        return "-";
    }
    if (h.WhichFanErr == VELMEBox3xxxWhichFanErr) {
        return "perfan";
    }
    if (h.WhichFanErr == VELMEBox3xxxFanErrGet) {
        return "anyfan";
    }
    return h.WhichFanErr == VELMEBox9705WhichFanErr ? "9705" : "?";
}

TEST_F(EBox, ChipHandleTables)
{
    struct Case {
        const char *deviceId;
        const char *unique;
        const char *emid;
    } cases[] = {
        {"3726", "EBX-A01", "0"}, {"3726", "EBX-A02", "0"}, {"3826", "EBX-A04", "0"}, {"3826", "EBX-A06", "0"},
        {"3726", "EBX-A07", "0"}, {"3726", "EBX-Z99", "0"}, {"3726", "EBX-A0", "0"},  {"3726", "EBX-A01", "1"},
        {"3826", "EBX-A04", "1"}, {"9705", "EBX-B03", "2"}, {"9705", "EBX-B08", "1"}, {"9705", "EBX-B01", "0"},
        {"9705", "EBX-B02", "0"}, {"1234", "EBX-B02", "0"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Hosts are numbered 1 to 14 in case order, so host i in the output is cases[i-1].
        Host(a, ++n, Chip(c.deviceId, c.unique, c.emid));
    }
    // Info missing the Unique line or the EMID line gives no handle.
    Host(a, 20, {{"deviceid", "9705"}, {"EMID", "0"}});                  // no "Unique"
    Host(a, 21, {{"deviceid", "9705"}, {"Unique", "EBX-B01"}});          // no "EMID"
    std::string out = run([] {
        for (int i = 1; i <= 14; ++i) {
            EBoxUnitHandle h;
            // A return of 0 means there is no handle; device 1234 on host14 gets none.
            int rc = VELMEBoxHandleGet(HostDir(i).c_str(), &h, i);
            if (!rc) {
                printf("host%d none\n", i);
                continue;
            }
            int any = 0;
            // Counts non-null entries among 30 pointer-sized fields starting at GpioPinEncode.
            // Chips with EMID 0 fill 21 to 28. A 3726 with EMID 1 fills 15 and has no fan
            // functions, and a 9705 EBX-B03 with EMID 2 fills 16. A 3826 with EMID 1 and an
            // EBX-B08 with EMID 1 fill none. EBX-Z99 and the short EBX-A0 still get tables, but
            // report Unknown and -1 for disks and fans.
            void *const *slots = reinterpret_cast<void *const *>(&h.GpioPinEncode);
            for (int s = 0; s < 30; ++s) {
                any += slots[s] != nullptr;
            }
            printf("host%d slots %d %s disks %d fans %d fan %s psu %d%d button %d%d%d deep %d light %d\n", i, any,
                   h.UniqueGet != nullptr ? h.UniqueGet(&h) : "-", h.MaxDiskGet ? h.MaxDiskGet(&h) : -9,
                   h.FanNumGet ? h.FanNumGet(&h) : -9, FanForm(h), h.RedundantPowerStatGet != nullptr,
                   h.PsuBuzzerMute != nullptr, h.PowerBtnDisableSet != nullptr, h.IsPowerBtnDisabled != nullptr,
                   h.SwitchModeGet != nullptr, h.DeepSleepLedCtl != nullptr, h.LedDiskLight != nullptr);
        }
        EBoxUnitHandle h;
        printf("missing %d %d\n", VELMEBoxHandleGet(HostDir(20).c_str(), &h, 20),
               VELMEBoxHandleGet(HostDir(21).c_str(), &h, 21));
        EBoxUnitHandle u;
        // The unit handle holds a chip handle in chip, which the caller frees, and points
        // LedDiskStatusControl at the index-based control.
        int rc = VELMEBoxUnitHandleGet(HostDir(2).c_str(), &u, 2);
        printf("unit %d chip %d slots %d\n", rc, u.chip != nullptr, u.LedDiskStatusControl == VELMEBoxUnitLedDiskStatusIndexControl);
        free(u.chip);
        printf("unit of neither family %d\n", VELMEBoxUnitHandleGet(HostDir(14).c_str(), &u, 14));
    });
    EXPECT_EQ(out,
              "host1 slots 21 Velmorix-EBX-A01 disks 3 fans 4 fan perfan psu 00 button 000 deep 0 light 0\n"
              "host2 slots 23 Velmorix-EBX-A02 disks 3 fans 4 fan perfan psu 11 button 000 deep 0 light 0\n"
              "host3 slots 24 Velmorix-EBX-A04 disks 5 fans 2 fan perfan psu 00 button 111 deep 0 light 0\n"
              "host4 slots 24 Velmorix-EBX-A06 disks 2 fans 1 fan anyfan psu 00 button 111 deep 0 light 0\n"
              "host5 slots 21 Velmorix-EBX-A07 disks 4 fans 1 fan anyfan psu 00 button 000 deep 0 light 0\n"
              "host6 slots 21 Unknown disks -1 fans -1 fan anyfan psu 00 button 000 deep 0 light 0\n"
              "host7 slots 21 Unknown disks -1 fans -1 fan anyfan psu 00 button 000 deep 0 light 0\n"
              "host8 slots 15 Velmorix-EBX-A01 disks 3 fans -9 fan - psu 00 button 000 deep 0 light 0\n"
              "host9 slots 0 - disks -9 fans -9 fan - psu 00 button 000 deep 0 light 0\n"
              "host10 slots 16 Velmorix-EBX-B03 disks 3 fans -9 fan - psu 00 button 000 deep 0 light 1\n"
              "host11 slots 0 - disks -9 fans -9 fan - psu 00 button 000 deep 0 light 0\n"
              "host12 slots 26 Velmorix-EBX-B01 disks 3 fans 4 fan 9705 psu 00 button 111 deep 1 light 1\n"
              "host13 slots 28 Velmorix-EBX-B02 disks 3 fans 4 fan 9705 psu 11 button 111 deep 1 light 1\n"
              "host14 none\n"
              "missing 0 0\n"
              "unit 1 chip 1 slots 1\n"
              "unit of neither family 0\n");
}

TEST_F(EBox, NoHandleWithoutSupport)
{
    Host(a, 1, Chip("9705", "EBX-B03", "0"));
    std::string out = run([] {
        // Without support, neither the EMID check nor the handle lookup succeeds. gAnswer is reset
        // within the same run.
        gAnswer = 0;
        EBoxUnitHandle h;
        printf("%d %d\n", VELMEBoxHasEmid(HostDir(1).c_str()), VELMEBoxHandleGet(HostDir(1).c_str(), &h, 1));
        gAnswer = 1;
    });
    EXPECT_EQ(out, "0 0\n");
}

// ---- Host scan, merge and the units built from it ----



void UnitDisk(sandbox::Appliance &a, const std::string &name, const std::string &emid)
{
    // Every disk is at 00:1f.2 port 1, link 0, of an EBX-B03 unit; only the EMID differs.
    slottest::SysDisk(a, name, slottest::SataDeviceDir("/sys/devices/pci0000:00/ctl-" + name, 1),
                      {{"pciepath", "00:1f.2"}, {"ata_port_no", "1"}, {"is_velm_pmp", "1"}, {"unique", "EBX-B03"},
                       {"EMID", emid}, {"pmp_link", "0"}});
}

// Appends the chip's controller path, port and ATA link name to its info.
sandbox::KeyValues On(sandbox::KeyValues info, const std::string &pcie, const std::string &port,
                      const std::string &sataHost)
{
    info.push_back({"pciepath", pcie});
    info.push_back({"port_no", port});
    info.push_back({"sata_host", sataHost});
    return info;
}

// EMID 0 chips on 00:1f.2 port 1 and 00:1e.0 port 0 head units. Hosts 2, 3, 4 and 6 are further
// chips of the first unit, and host 5 is on another controller. Hosts 7, 8 and 9 have, in turn, an
// unknown device ID, no vendor or error line, and no path. "other" is not a host entry.
void UnitAppliance(sandbox::Appliance &a)
{
    slottest::WriteModelTree(a, {Node{"esata_port@1", {}, {Ahci("00:1f.2", 1)}},
                                 Node{"esata_port@2", {}, {Ahci("00:1e.0", 0)}},
                                 Node{"esata_port@3", {}, {Ahci("00:1d.0", 1)}},
                                 Node{"EBX-B03", {}, {Bay(1, 0, 0), Bay(2, 2, 0)}}, Node{"EBX-A04", {}, {}}});
    UnitDisk(a, "sata1", "0");
    UnitDisk(a, "sata3", "2");
    sandbox::KeyValues main = On(Chip("9705", "EBX-B03", "0"), "00:1f.2", "1", "ata5");
    // Only host10 states deep-sleep support, so only its record shows deep 1.
    main.push_back({"deepsleep_support", "yes"});
    Host(a, 10, main);
    Host(a, 2, On(Chip("9705", "EBX-B03", "2"), "00:1f.2", "1", "ata5"));
    Host(a, 3, On(Chip("9705", "EBX-B03", "1"), "00:1f.2", "1", "ata5"));
    Host(a, 4, On(Chip("9705", "EBX-B03", "1"), "00:1f.2", "1", "ata5"));
    // Port 1 of another controller: no chip of the unit on 00:1f.2.
    Host(a, 5, On(Chip("9705", "EBX-B03", "1"), "00:1d.0", "1", "ata11"));
    // Another link, but the unit's controller and port.
    Host(a, 6, On(Chip("9705", "EBX-B03", "1"), "00:1f.2", "1", "ata7"));
    Host(a, 20, On(Chip("3826", "EBX-A04", "0"), "00:1e.0", "0", "ata9"));
    Host(a, 21, On(Chip("3826", "EBX-A04", "1"), "00:1e.0", "0", "ata9"));   // carries no operations
    Host(a, 7, On(Chip("1234", "EBX-B03", "0"), "00:1f.2", "1", "ata5"));
    Host(a, 8, On({{"deviceid", "9705"}, {"EMID", "0"}, {"Unique", "EBX-B03"}}, "00:1f.2", "1", "ata5"));
    Host(a, 9, Chip("9705", "EBX-B03", "0"));                                // no pciepath: no port
    a.makeDir("/sys/class/scsi_host/other");
}

// Prints each record: host, port index, deep-sleep flag, IDs, joined disks, the host numbers along
// the chip chain, and the unit model with its compatibility code.
void PrintList(EBoxHostInfo *list)
{
    for (EBoxHostInfo *r = list; r != nullptr; r = r->next) {
        char devices[512] = "";
        if (r->devices != nullptr) {
            QARNCSzListDump2Str(r->devices, ",", devices, sizeof(devices));
        }
        printf("host%d port %d deep %d [%s/%s] [%s] chain", r->hostNumber, r->unitIndex, r->deepSleepSupport,
               r->vendorId, r->deviceId, devices);
        for (EBoxUnitHandle *c = r->unit.chip; c != nullptr; c = c->chip) {
            printf(" %d", c->number);
        }
        char unique[32] = "";
        int got = VELMEBoxHostInfoDeviceUniqueGet(&r->unit, unique, sizeof(unique));
        printf(" unique %d %s compatible %d\n", got, unique, VELMEBoxIsCompatible(unique));
    }
}

TEST_F(EBox, ScanAndMerge)
{
    UnitAppliance(a);
    std::vector<std::string> syslog;
    std::string out = run(
        [] {
            EBoxHostInfo *list = nullptr;
            // Returns the unit count; the list holds host10 then host20. Host10's chain runs 10 3
            // 4 6 2. Host 5 on 00:1d.0 stays out, while host 6, with another sata_host, joins.
            // Host 21's 3826 EMID 1 chip does not appear in host20's chain.
            int n = VELMEBoxHostInfoEnum(&list);
            printf("units %d\n", n);
            PrintList(list);
            VELMEBoxHostInfoFree(list);
            // Known models return their codes, 3 and 4. The prefix EBX-B0 and null return -1, and
            // null is logged.
            printf("models %d %d %d %d\n", VELMEBoxIsCompatible("EBX-B03"), VELMEBoxIsCompatible("EBX-A04"),
                   VELMEBoxIsCompatible("EBX-B0"), VELMEBoxIsCompatible(nullptr));
            // The list pointer must be null on entry; a non-null one returns -1, as does a null
            // out pointer.
            EBoxHostInfo *kept = reinterpret_cast<EBoxHostInfo *>(&n);
            printf("args %d %d\n", VELMEBoxHostInfoEnum(nullptr), VELMEBoxHostInfoEnum(&kept));
        },
        &syslog);
    EXPECT_EQ(out,
              "units 2\n"
              "host10 port 1 deep 1 [1b4b/9705] [/dev/sata1,/dev/sata3] chain 10 3 4 6 2 unique 1 EBX-B03 "
              "compatible 3\n"
              "host20 port 2 deep 0 [1b4b/3826] [] chain 20 unique 1 EBX-A04 compatible 4\n"
              "models 3 4 -1 -1\n"
              "args -1 -1\n");
    EXPECT_EQ(notLogged(syslog, {"ebox_is_compatible.cpp:", " Invalid arguments!"}), kAllLogged);
}

TEST_F(EBox, ScanWithoutUnits)
{
    // Only further chips: the scanned records come back.
    UnitAppliance(a);
    // With every EMID 0 head removed there are no units. The scanned chip records still come back,
    // each with an empty chain; host5 gets port 3 from 00:1d.0 port 1.
    for (int n : {10, 20, 7, 8, 9}) {
        a.remove(HostDir(n));
    }
    std::string out = run([] {
        EBoxHostInfo *list = nullptr;
        printf("units %d\n", VELMEBoxHostInfoEnum(&list));
        PrintList(list);
        VELMEBoxHostInfoFree(list);
    });
    EXPECT_EQ(out,
              "units 0\n"
              "host2 port 1 deep 0 [1b4b/9705] [/dev/sata3] chain unique 1 EBX-B03 compatible 3\n"
              "host3 port 1 deep 0 [1b4b/9705] [] chain unique 1 EBX-B03 compatible 3\n"
              "host4 port 1 deep 0 [1b4b/9705] [] chain unique 1 EBX-B03 compatible 3\n"
              "host5 port 3 deep 0 [1b4b/9705] [] chain unique 1 EBX-B03 compatible 3\n"
              "host6 port 1 deep 0 [1b4b/9705] [] chain unique 1 EBX-B03 compatible 3\n");
    // No host directory, or one without hosts.
    sandbox::Appliance empty;
    // Without the scsi_host directory the scan returns -1. With only a non-host entry, it returns
    // 0 and the list stays null.
    empty.writeFile(VELM_BIOS_DEVICE, "");
    std::string none = runPrinting(empty, [] {
        EBoxHostInfo *list = nullptr;
        printf("missing %d\n", VELMEBoxHostInfoEnum(&list));
    });
    EXPECT_EQ(none, "missing -1\n");
    empty.makeDir("/sys/class/scsi_host/other");
    none = runPrinting(empty, [] {
        EBoxHostInfo *list = nullptr;
        printf("empty %d %d\n", VELMEBoxHostInfoEnum(&list), list == nullptr);
    });
    EXPECT_EQ(none, "empty 0 1\n");
}

TEST_F(EBox, DiskUnitNames)
{
    UnitAppliance(a);
    // The name is the model plus a number, here EBX-B03-1. Size 5 cuts it to "EBX-" plus the
    // terminator. Sizes 0 and -1 and an unknown disk return -1 and leave the buffer. With a /dev/
    // prefix the same name comes back, but with 1 rather than 0.
    std::string out = run([] {
        struct {
            const char *disk;
            int size;
        } cases[] = {{"sata1", 32}, {"/dev/sata3", 32}, {"sata1", 5}, {"sata1", 0}, {"sata1", -1}, {"sata9", 32}};
        for (const auto &c : cases) {
            char buf[32] = "kept";
            int rc = VELMEBoxDiskUnitNameGet(c.disk, buf, c.size);
            printf("%s/%d %d [%s]\n", c.disk, c.size, rc, buf);
        }
        char buf[32] = "kept";
        // sata3 gets 1 from the name entry, while sata1 gets 0 from the model-name entry.
        printf("entries %d %d\n", VELMDiskEBoxNameGet("sata3", buf, sizeof(buf)),
               VELMDiskEBoxModelNameGet("sata1", buf, sizeof(buf)));
    });
    EXPECT_EQ(out,
              "sata1/32 0 [EBX-B03-1]\n"
              "/dev/sata3/32 1 [EBX-B03-1]\n"
              "sata1/5 0 [EBX-]\n"
              "sata1/0 -1 [kept]\n"
              "sata1/-1 -1 [kept]\n"
              "sata9/32 -1 [kept]\n"
              "entries 1 0\n");
    // Set before the run so the run starts without support, and the lookup then fails. Reset
    // afterward for later runs.
    gAnswer = 0;
    out = run([] {
        char buf[32] = "kept";
        printf("unsupported %d [%s]\n", VELMEBoxDiskUnitNameGet("sata1", buf, sizeof(buf)), buf);
    });
    gAnswer = 1;
    EXPECT_EQ(out, "unsupported -1 [kept]\n");
}

// ---- Unit operations ----

std::vector<std::string> gPaths;

// Like recordWrite, but it also records each path once per stretch of consecutive writes, so the
// test sees which GPIO files were written.
int recordWriteWhere(const char *path, const char *text)
{
    std::string p = path;
    if (gPaths.empty() || gPaths.back() != p) {
        gPaths.push_back(p);
    }
    gWritten.push_back(text);
    return 1;
}

TEST_F(EBox, UnitOperationsOverTheScannedUnit)
{
    UnitAppliance(a);
    std::vector<std::string> syslog;
    std::string out = run(
        [] {
            EBoxHostInfo *list = nullptr;
            VELMEBoxHostInfoEnum(&list);
            // The first record is the unit headed by host10.
            EBoxUnitHandle *u = &list->unit;
            VELMEBoxGpioFileSet(recordWriteWhere, answerRead);
            // Index 1 is bay 2 of the model: the chip with EMID 2, its link 0.
            int rc = u->LedDiskStatusControl(u, 4, 1);
            // Six words are written, and all of them go to host2's file.
            printf("led %d: %s\n", rc, Written().c_str());
            for (const std::string &p : gPaths) {
                printf(" at %s\n", p.c_str());
            }
            // Index 3 has no bay in the model, so the call returns 0 and logs the missing EMID.
            printf("bay 3 %d\n", VELMEBoxUnitLedDiskStatusControl(u, 4, 3));
            char paths[256] = "";
            // The model's two bays give two disks, and the paths are the merged record's disks.
            printf("disks %d count %d paths %d [%s]\n", u->MaxDiskGet(u), VELMEBoxUnitDiskCountGet(u),
                   u->DiskPathGet(u, paths, sizeof(paths)), paths);
            printf("name %s fans %d support %d\n", u->UniqueGet(u), u->FanNumGet(u), u->IsSupportPowerBtnDisable(u));
            VELMEBoxGpioFileSet(nullptr, nullptr);
            VELMEBoxHostInfoFree(list);
        },
        &syslog);
    EXPECT_EQ(out,
              "led 1: 0x700 0x500 0x700 0x703 0x603 0x703\n"
              " at /sys/class/scsi_host/host2/velm_pm_gpio\n"
              "bay 3 0\n"
              "disks 2 count 2 paths 1 [/dev/sata1,/dev/sata3]\n"
              "name Velmorix-EBX-B03 fans 3 support 1\n");
    EXPECT_EQ(notLogged(syslog, {"ebox_unit_led_disk_status_control.cpp:",
                                 " Failed to get EMID for led index 3\n"}), kAllLogged);
}

// Counts calls to the all-LED stubs, so the test sees which chips were called.
int gAllCalls = 0;
int allFails(EBoxUnitHandle *, int)
{
    ++gAllCalls;
    return 0;
}
int allWorks(EBoxUnitHandle *, int)
{
    ++gAllCalls;
    return 1;
}
int healthy(EBoxUnitHandle *, int *inError)
{
    *inError = 0;
    return 1;
}
int broken(EBoxUnitHandle *, int *inError)
{
    *inError = 1;
    return 1;
}
int threeDisks(EBoxUnitHandle *)
{
    return 3;
}
// Path stubs giving two paths, none, and one, to test how the unit joins paths at buffer limits.
int pathsAB(EBoxUnitHandle *, char *buf, int size)
{
    snprintf(buf, static_cast<size_t>(size), "/dev/sda,/dev/sdb");
    return 1;
}
int pathsNone(EBoxUnitHandle *, char *buf, int)
{
    buf[0] = '\0';
    return 1;
}
int pathsC(EBoxUnitHandle *, char *buf, int size)
{
    snprintf(buf, static_cast<size_t>(size), "/dev/sdc");
    return 1;
}

TEST(EBoxUnits, ChainsOfChips)
{
    // The unit's chip field starts a chain of three chips; the unit's own slots stay empty.
    EBoxUnitHandle u{};
    EBoxUnitHandle c1{};
    EBoxUnitHandle c2{};
    EBoxUnitHandle c3{};
    u.chip = &c1;
    c1.chip = &c2;
    c2.chip = &c3;
    // One chip failing: every chip is still called, and the unit fails.
    c1.LedDiskStatusAllControl = allFails;
    c3.LedDiskStatusAllControl = allWorks;
    // c2 has no all-LED function and is skipped, so two calls are counted. c1 returning 0 makes
    // the unit return 0 even though c3 still ran.
    EXPECT_EQ(VELMEBoxUnitLedDiskStatusAllControl(&u, 4), 0);
    EXPECT_EQ(gAllCalls, 2);
    c1.LedDiskStatusAllControl = allWorks;
    EXPECT_EQ(VELMEBoxUnitLedDiskStatusAllControl(&u, 4), 1);
    // The second chip in the error state puts the unit there.
    c1.ErrorProcessGet = healthy;
    c2.ErrorProcessGet = broken;
    int inError = -1;
    // The unit reports the error state if any chip in the chain does.
    EXPECT_EQ(VELMEBoxUnitErrorProcessGet(&u, &inError), 1);
    EXPECT_EQ(inError, 1);
    c2.ErrorProcessGet = healthy;
    EXPECT_EQ(VELMEBoxUnitErrorProcessGet(&u, &inError), 1);
    EXPECT_EQ(inError, 0);
    // Paths: whole ones only; an empty chip list adds nothing.
    c1.DiskPathGet = pathsAB;
    c2.DiskPathGet = pathsNone;
    c3.DiskPathGet = pathsC;
    c1.MaxDiskGet = c2.MaxDiskGet = c3.MaxDiskGet = threeDisks;
    struct {
        int size;
        int rc;
        const char *text;
    } sizes[] = {{27, 1, "/dev/sda,/dev/sdb,/dev/sdc"}, {26, 0, "/dev/sda,/dev/sdb"}, {9, 0, "/dev/sda"}};
    // The full join "/dev/sda,/dev/sdb,/dev/sdc" is 26 characters, so size 27 holds it and returns
    // 1. At 26, c3's path is dropped and 0 is returned. At 9 only "/dev/sda" fits, because c1's
    // list is cut at a whole path. c2's empty list adds no separator.
    for (const auto &c : sizes) {
        char buf[64] = "";
        EXPECT_EQ(VELMEBoxUnitDiskPathGet(&u, buf, c.size), c.rc) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
    }
    // A chip without MaxDiskGet makes the whole path call return 0.
    c2.MaxDiskGet = nullptr;
    char buf[64] = "";
    EXPECT_EQ(VELMEBoxUnitDiskPathGet(&u, buf, sizeof(buf)), 0);   // no buffer for a chip without disks
    // A first chip without the slots gives the defaults.
    int flags = 5;
    // c1 has none of these functions, so each call gives its default, and flags is set to 0.
    EXPECT_EQ(VELMEBoxUnitRedundantPowerStatGet(&u, &flags), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(VELMEBoxUnitDeepSleepLedCtl(&u, 1), 1);
    EXPECT_EQ(VELMEBoxUnitSwitchModeGet(&u), -1);
    EXPECT_EQ(VELMEBoxUnitIsSupportPowerBtnDisable(&u), 0);
    EXPECT_EQ(VELMEBoxUnitPsuBuzzerMute(&u), 0);
    EXPECT_STREQ(VELMEBoxUnitUniqueGet(&u), "Unknown");
    // With no encoder, the pin comes back unchanged.
    EXPECT_EQ(VELMEBoxUnitGpioPinEncode(&u, 17), 17u);
}

TEST(EBoxUnits, NullUnitDefaults)
{
    int flags = 5;
    int inError = 7;
    char buf[8] = "x";
    unsigned int value = 0;
    // A null unit gives each operation a fixed default, which varies by operation: the pin itself,
    // 0, -1, 1 or "Unknown".
    EXPECT_EQ(VELMEBoxUnitGpioPinEncode(nullptr, 5), 5u);
    EXPECT_EQ(VELMEBoxUnitReadGpio(nullptr, 17, &value), 0);
    EXPECT_EQ(VELMEBoxUnitWriteGpio(nullptr, 1), 0);
    EXPECT_EQ(VELMEBoxUnitIsPowerOn(nullptr, nullptr), -1);
    EXPECT_EQ(VELMEBoxUnitWhichFanErr(nullptr, nullptr), -1);
    EXPECT_EQ(VELMEBoxUnitFanspeedGet(nullptr), 1);
    EXPECT_STREQ(VELMEBoxUnitUniqueGet(nullptr), "Unknown");
    EXPECT_EQ(VELMEBoxUnitPowerControl(nullptr, 1), 0);
    EXPECT_EQ(VELMEBoxUnitLedRaidReadyControl(nullptr, 1), 0);
    EXPECT_EQ(VELMEBoxUnitFanControl(nullptr, 1), 0);
    EXPECT_EQ(VELMEBoxUnitFanNumGet(nullptr), -1);
    EXPECT_EQ(VELMEBoxUnitPsuBuzzerMute(nullptr), 0);
    // The error is cleared first, so the check sees only this call's bad-parameter error.
    QARNCErrSet(0, "", 0);
    EXPECT_EQ(VELMEBoxUnitPowerBtnDisableSet(nullptr, 1), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(VELMEBoxUnitIsPowerBtnDisabled(nullptr), 0);
    EXPECT_EQ(VELMEBoxUnitSwitchModeGet(nullptr), -1);
    EXPECT_EQ(VELMEBoxUnitDeepSleepLedCtl(nullptr, 1), 0);
    EXPECT_EQ(VELMEBoxUnitRedundantPowerStatGet(nullptr, &flags), -1);
    EXPECT_EQ(VELMEBoxUnitIsSupportPowerBtnDisable(nullptr), -1);
    EXPECT_EQ(VELMEBoxUnitLedDiskLight(nullptr, 1), 0);
    EXPECT_EQ(VELMEBoxUnitLedDiskStatusAllControl(nullptr, 4), 0);
    // A null unit leaves the error flag as it was.
    EXPECT_EQ(VELMEBoxUnitErrorProcessGet(nullptr, &inError), 0);
    EXPECT_EQ(inError, 7);
    EXPECT_EQ(VELMEBoxUnitDiskPathGet(nullptr, buf, sizeof(buf)), 0);
    EXPECT_EQ(VELMEBoxUnitLedDiskStatusIndexControl(nullptr, 4, 0), 0);
    EXPECT_EQ(VELMEBoxUnitDiskCountGet(nullptr), -1);
    EXPECT_EQ(VELMEBoxUnitWait(nullptr), 1);
    EXPECT_EQ(VELMEBoxUnitSignal(nullptr), 1);
    EXPECT_EQ(VELMEBoxGpioInfoGet(0, nullptr, &value, 1), 0);
    EBoxUnitHandle bare{};
    // A handle with no functions reports not-supported for GPIO info get and set.
    QARNCErrSet(0, "", 0);
    EXPECT_EQ(VELMEBoxGpioInfoGet(17, &bare, &value, 1), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrNotSupported);
    QARNCErrSet(0, "", 0);
    EXPECT_EQ(VELMEBoxGpioInfoSet(&bare, 1, 1), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrNotSupported);
}

}  // namespace
