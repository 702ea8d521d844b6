// The root section and the NVMe controller data read through a fake
// "/usr/sbin/nvme" in the sandbox appliance.
#include "velm.h"

#include "sandbox_print.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::runPrinting;

// Prints the real, effective and saved user ids, the same three group ids, and then errno. Each
// expected line therefore shows both what a section did to the ids and what errno it left.
// getresuid and getresgid do not touch errno on success, so the printed errno is the one left by
// the section call just before.
void printIds(const char *when)
{
    uid_t r, e, s;
    gid_t rg, eg, sg;
    getresuid(&r, &e, &s);
    getresgid(&rg, &eg, &sg);
    printf("%s uid %d/%d/%d gid %d/%d/%d errno %d\n", when, static_cast<int>(r), static_cast<int>(e),
           static_cast<int>(s), static_cast<int>(rg), static_cast<int>(eg), static_cast<int>(sg), errno);
}

// The datagrams as "<priority> text", one a line, line numbers as "N".
std::string priorityTexts(const sandbox::RunResult &r)
{
    std::string out;
    // Matches ".cpp:", the line number and the space after it. "enter_critical_section.cpp:57
    // WARNING" becomes "enter_critical_section.cpp:N WARNING", so the expected texts still match
    // when the logging lines move.
    static const std::regex lineNo(R"(\.cpp:[0-9]+ )");
    // syslogRaw and syslog are walked with one index, so they must hold the same datagrams in the
    // same order. The prefix is cut just after the first '>'. A datagram without '>' gets an empty
    // prefix, because npos plus one wraps to 0.
    for (size_t i = 0; i < r.syslogRaw.size(); ++i) {
        out += r.syslogRaw[i].substr(0, r.syslogRaw[i].find('>') + 1) + " " +
               std::regex_replace(r.syslog[i], lineNo, ".cpp:N ") + "\n";
    }
    return out;
}

// What an enter that must raise both ids logs: the group id first, then the user id, each at
// priority 38.
const char kRaise[] =
    "<38> enter_critical_section.cpp:N WARNING: setresgid(-1, 0, -1)\n"
    "<38> enter_critical_section.cpp:N WARNING: setresuid(-1, 0, -1)\n";
// A leave logs this line before it touches the group id. In the test where setresgid is refused,
// it comes ahead of the failing setresgid.
const char kRegain[] = "<38> leave_critical_section.cpp:N WARNING: setresuid(-1, 0, -1)\n";

TEST(RootSection, RaisesAndRestoresTheIdsOfEachSection)
{
    sandbox::Appliance a;
    // Real and saved ids 0 with effective 1000 let the sections raise to 0 and drop back. A return
    // of 9 means this setup failed, and the status assertion below reports it.
    sandbox::RunResult r = a.runFunction([] {
        // Effective ids 1000, saved ids 0.
        if (setresgid(0, 1000, 0) != 0 || setresuid(0, 1000, 0) != 0) {
            return 9;
        }
        // Nested so that inner enters while the ids are already 0. It must then save 0 and restore
        // 0, and only the outer leave may bring 1000 back.
        CriticalSection outer, inner;
        // errno is set to 123 before the calls so that the "errno 0" in the expected lines proves
        // the sections leave errno at 0 when they succeed.
        errno = 123;
        ENTERCriticalSection(&outer);
        printIds("outer");
        errno = 123;
        ENTERCriticalSection(&inner);
        printIds("inner");
        LEAVECriticalSection(&inner);
        printIds("inner left");
        errno = 123;
        LEAVECriticalSection(&outer);
        printIds("outer left");
        // Only the user id lowered: the group id stays 0 throughout.
        setresgid(0, 0, 0);
        ENTERCriticalSection(&outer);
        LEAVECriticalSection(&outer);
        printIds("uid only");
        // stdout is flushed before the function returns, or the buffered lines would not reach
        // r.out.
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // The inner section found root and leaves it as root; the outer ids come
    // back only with the outer leave.
    EXPECT_EQ(r.out,
              "outer uid 0/0/0 gid 0/0/0 errno 0\n"
              "inner uid 0/0/0 gid 0/0/0 errno 0\n"
              "inner left uid 0/0/0 gid 0/0/0 errno 0\n"
              "outer left uid 0/1000/0 gid 0/1000/0 errno 0\n"
              "uid only uid 0/1000/0 gid 0/0/0 errno 0\n");
    // LOG_AUTH | LOG_INFO = 38; restoring an id other than 0 logs nothing.
    EXPECT_EQ(priorityTexts(r), std::string(kRaise) + kRegain +
                                    "<38> enter_critical_section.cpp:N WARNING: setresuid(-1, 0, -1)\n" + kRegain);
}

TEST(RootSection, ProcessThatCannotRaiseLogsErrorsAndStillStartsTheTool)
{
    sandbox::Appliance a;
    // A block of exactly the identify size, so the call's result depends only on whether the tool
    // runs.
    std::string block(VELM_NVME_IDENTIFY_SIZE, 'A');
    a.writeFile("/.sandbox/nvme-id", block);
    // The script records the uid it ran as in /tmp/nvme-ran-as. This shows that the tool still
    // started, with the caller's ids, after the raise was refused.
    a.fakeToolScript(VELM_NVME_TOOL, "cat /.sandbox/nvme-id\nid -u > /tmp/nvme-ran-as\n");
    // Mode 01777 lets the tool, running as uid 1000, create its file in the sandbox's /tmp.
    chmod(a.host("/tmp").c_str(), 01777);
    sandbox::RunResult r = a.runFunction([] {
        // With all three ids 1000 there is no saved 0 to raise to, so setresgid is refused with
        // EPERM and the enter fails.
        if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0) {
            return 9;
        }
        CriticalSection s;
        ENTERCriticalSection(&s);
        printIds("enter");
        // The enter's failure shows as errno 1 (EPERM) on the line before. errno is cleared here
        // so that "errno 0" after the leave shows the leave sets no error when it has nothing to
        // restore.
        errno = 0;
        LEAVECriticalSection(&s);
        printIds("leave");
        char buf[VELM_NVME_IDENTIFY_SIZE];
        printf("identify %d\n", VELMNVMeIdentifyCtrlGet("nvme0n1", buf));
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "enter uid 1000/1000/1000 gid 1000/1000/1000 errno 1\n"
              "leave uid 1000/1000/1000 gid 1000/1000/1000 errno 0\n"
              "identify 0\n");
    EXPECT_EQ(a.readFile("/tmp/nvme-ran-as"), "1000\n");
    // LOG_AUTH | LOG_ERR = 35; the uid step is skipped after the gid failed.
    const std::string refused =
        "<35> enter_critical_section.cpp:N ERROR: setresgid(-1, 0, -1) [Operation not permitted]\n"
        "<35> enter_critical_section.cpp:N ERROR: ENTERCriticalSection\n";
    // The refusal is logged twice: once for the explicit enter and once more while the identify
    // call runs. The leave adds nothing.
    EXPECT_EQ(priorityTexts(r), refused + refused);
}

// From here on every setresgid of the process fails with EPERM.
bool refuseGroupChanges()
{
    // Classic BPF. It loads the syscall number from seccomp_data and compares it with
    // __NR_setresgid. On a match it falls through to return EPERM; otherwise it skips one
    // statement and allows the call.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setresgid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // PR_SET_NO_NEW_PRIVS must come first, or a process without CAP_SYS_ADMIN may not install a
    // filter. The filter lasts for the rest of the process, so it is only installed inside
    // runFunction.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(RootSection, LeaveRestoresTheUserIdWhenTheGroupIdCannotBeRestored)
{
    sandbox::Appliance a;
    sandbox::RunResult r = a.runFunction([] {
        if (setresgid(0, 1000, 0) != 0 || setresuid(0, 1000, 0) != 0) {
            return 9;
        }
        CriticalSection s;
        // The enter runs before the filter, so it can still raise the group id to 0. Only the
        // leave's setresgid(-1, 1000, -1) is refused.
        ENTERCriticalSection(&s);
        // 8 marks a filter that could not be installed, kept apart from the setup failure 9.
        if (!refuseGroupChanges()) {
            return 8;
        }
        LEAVECriticalSection(&s);
        printIds("leave");
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // The group id stays 0, but the process is not left at effective uid 0.
    EXPECT_EQ(r.out, "leave uid 0/1000/0 gid 0/0/0 errno 1\n");
    // After the group step fails, the leave still restores uid 1000 and keeps errno 1 from the
    // failure. It logs the failed call and then a general LEAVECriticalSection error.
    EXPECT_EQ(priorityTexts(r), std::string(kRaise) + kRegain +
                                    "<35> leave_critical_section.cpp:N ERROR: setresgid(-1, 1000, -1) "
                                    "[Operation not permitted]\n"
                                    "<35> leave_critical_section.cpp:N ERROR: LEAVECriticalSection\n");
}

TEST(RootSection, RootProcessChangesAndLogsNothing)
{
    sandbox::Appliance a;
    sandbox::RunResult r = a.runFunction([] {
        CriticalSection s;
        // errno 5 must read 0 after the enter, even though no id changes.
        errno = 5;
        ENTERCriticalSection(&s);
        printIds("enter");
        LEAVECriticalSection(&s);
        printIds("leave");
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "enter uid 0/0/0 gid 0/0/0 errno 0\nleave uid 0/0/0 gid 0/0/0 errno 0\n");
    // A process already at root needs no change, so nothing at all may reach syslog.
    EXPECT_TRUE(r.syslog.empty()) << sandbox::allLines(r.syslog);
}

// An Identify Controller block: vendor ids, serial, model and firmware.
std::string identify(unsigned vendor, unsigned subsystem, const std::string &serial, const std::string &model,
                     const std::string &firmware)
{
    // Zero-filled, so a field shorter than its slot ends in NUL bytes.
    std::string b(VELM_NVME_IDENTIFY_SIZE, '\0');
    // NVMe Identify Controller layout: bytes 0-1 hold the PCI vendor id and bytes 2-3 the
    // subsystem vendor id, both little-endian. So 0x1987 is stored as 0x87, 0x19.
    b[0] = static_cast<char>(vendor & 0xff);
    b[1] = static_cast<char>(vendor >> 8);
    b[2] = static_cast<char>(subsystem & 0xff);
    b[3] = static_cast<char>(subsystem >> 8);
    // Serial at 4 (20 bytes), model at 24 (40 bytes), firmware at 64 (8 bytes). Replacing a span
    // with a string of the same length overwrites in place, so the block keeps its size.
    b.replace(4, serial.size(), serial);
    b.replace(24, model.size(), model);
    b.replace(64, firmware.size(), firmware);
    return b;
}

// The fake tool prints /.sandbox/nvme/<device name>.<sub-command>.
void nvmeFake(sandbox::Appliance &a)
{
    // The tool is called as "<sub-command> --raw-binary /dev/<name>". So $1 picks the file suffix,
    // and basename of $3 drops the /dev/ part. It exits 0 even when no file exists, so an unknown
    // device gives empty output rather than a tool error.
    a.fakeToolScript(VELM_NVME_TOOL, "f=/.sandbox/nvme/$(basename \"$3\").$1\n[ -f \"$f\" ] && cat \"$f\"\nexit 0\n");
}

// A device name paired with the Identify block its fake tool returns.
struct Controller {
    const char *name;
    std::string id;
};

TEST(NVMeControllerData, FieldsVendorsAndTemperature)
{
    sandbox::Appliance a;
    nvmeFake(a);
    // The serial is read only up to the NUL byte, so the expected serial is "SHORT" and "IGNORED"
    // never shows.
    std::string serialNul = std::string("SHORT") + '\0' + "IGNORED";
    std::vector<Controller> ctrls = {
        {"nvme0n1", identify(0x1987, 0x6d2a, "VX0001SERIAL00000001", "Velmorix SSD 1TB                        ",
                             "FW1.0   ")},
        {"nvme1n1", identify(0x144D, 0x144D, serialNul, "Other Model", "3B2QGXA7")},
        {"nvme2n1", identify(0x1234, 0x6d2a, "ABC", "", "")},
        // The maker's vendor id with another subsystem vendor is a plain id.
        {"nvme3n1", identify(0x1987, 0x1987, "X", "M", "F")},
    };
    for (const Controller &c : ctrls) {
        a.writeFile(std::string("/.sandbox/nvme/") + c.name + ".--id-ctrl", c.id);
    }
    // A reply too short to fill the block. The read logs "fread failed", and every read for
    // nvme4n1 returns -1.
    a.writeFile("/.sandbox/nvme/nvme4n1.--id-ctrl", std::string(4095, 'x'));
    std::string smart(VELM_NVME_SMART_LOG_SIZE, '\0');
    // Bytes 1-2 of the SMART log hold the composite temperature in kelvins, little-endian: 0x0134
    // = 308. The expected 35 is 308 - 273.
    smart[1] = 0x34;
    smart[2] = 0x01;
    a.writeFile("/.sandbox/nvme/nvme0n1.smart-log", smart);
    // One byte short of the log, so nvme1n1's temperature is -1 while its identify fields still
    // read.
    a.writeFile("/.sandbox/nvme/nvme1n1.smart-log", smart.substr(0, 511));
    // nvme3n1 has vendor id 0x1987 and the same subsystem id, and it gets "Plain Vendor" from this
    // file. nvme0n1 has the same vendor id with another subsystem id and gets a name this file
    // does not hold. 0x1234 is absent, so nvme2n1's vendor read fails.
    a.keyValueFile(VELM_PCI_VENDOR_IDS_FILE, {{"0x144d", "Samsung-like Vendor"}, {"0x1987", "Plain Vendor"}});

    std::vector<std::string> log;
    std::string out = runPrinting(
        a,
        [] {
            for (const char *dev : {"nvme0n1", "/dev/nvme1n1", "nvme2n1", "nvme3n1", "nvme4n1"}) {
                char fw[9], sn[21], model[41], vendor[32];
                // Filled with 'v' so that a failing vendor read which zeroes the whole buffer
                // shows as " cleared".
                memset(vendor, 'v', sizeof(vendor));
                int f = VELMNVMeFirmAndSerialRead(dev, fw, sizeof(fw), sn, sizeof(sn));
                int m = VELMNVMeDiskModelGet(dev, model, sizeof(model));
                int v = VELMNVMeDiskVenderGet(dev, vendor, sizeof(vendor));
                bool cleared = true;
                for (char ch : vendor) {
                    cleared = cleared && ch == '\0';
                }
                printf("%s: %d [%s] [%s] %d [%s] %d [%s]%s\n", dev, f, f == 0 ? fw : "", f == 0 ? sn : "", m,
                       m == 0 ? model : "", v, v == 0 ? vendor : "", v != 0 && cleared ? " cleared" : "");
            }
            // Fields cut to the caller's size less one.
            char fw[4], sn[6], model[8];
            // Each field is cut to its buffer size less one plus a NUL: sizes 4, 6 and 8 give
            // "FW1", "VX000" and "Velmori".
            VELMNVMeFirmAndSerialRead("nvme0n1", fw, sizeof(fw), sn, sizeof(sn));
            VELMNVMeDiskModelGet("nvme0n1", model, sizeof(model));
            printf("cut [%s] [%s] [%s]\n", fw, sn, model);
            // nvme9n1 has no files, so the fake prints nothing and the temperature read returns
            // -1.
            printf("temperature %d %d %d\n", VELMNVMeTemperatureGet("nvme0n1"), VELMNVMeTemperatureGet("nvme1n1"),
                   VELMNVMeTemperatureGet("nvme9n1"));
        },
        &log);
    EXPECT_EQ(out,
              "nvme0n1: 0 [FW1.0   ] [VX0001SERIAL00000001] 0 [Velmorix SSD 1TB                        ] 0 "
              "[Velmorix]\n"
              "/dev/nvme1n1: 0 [3B2QGXA7] [SHORT] 0 [Other Model] 0 [Samsung-like Vendor]\n"
              "nvme2n1: 0 [] [ABC] 0 [] -1 [] cleared\n"
              "nvme3n1: 0 [F] [X] 0 [M] 0 [Plain Vendor]\n"
              "nvme4n1: -1 [] [] -1 [] -1 []\n"
              "cut [FW1] [VX000] [Velmori]\n"
              "temperature 35 -1 -1\n");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^nvme_disk_vender_get\.cpp:[0-9]+ Fail to get vendor name of 0x1234$)"))
        << sandbox::allLines(log);
    EXPECT_TRUE(sandbox::hasLine(log, R"(^nvme_cmd_raw_binary_get\.cpp:[0-9]+ fread failed$)"));
    EXPECT_TRUE(sandbox::hasLine(log, R"(^nvme_identify_ctrl_get\.cpp:[0-9]+ Get raw data from nvme4n1 failed$)"));
    EXPECT_TRUE(sandbox::hasLine(log, R"(^nvme_firm_and_serial_read\.cpp:[0-9]+ Fail to identify NVMe controllor$)"));
    EXPECT_TRUE(sandbox::hasLine(log, R"(^nvme_temperature_get\.cpp:[0-9]+ Can't get the smart-log raw binary$)"));

    std::vector<std::string> calls = a.toolCalls(VELM_NVME_TOOL);
    ASSERT_FALSE(calls.empty());
    // The first tool run is nvme0n1's identify. The bare name gets the /dev/ prefix before it
    // reaches the tool.
    EXPECT_EQ(calls[0], "--id-ctrl --raw-binary /dev/nvme0n1");
    EXPECT_TRUE(sandbox::hasLine(calls, "^--id-ctrl --raw-binary /dev/nvme1n1$")) << sandbox::allLines(calls);
    EXPECT_TRUE(sandbox::hasLine(calls, "^smart-log --raw-binary /dev/nvme0n1$"));
}

TEST(NVMeControllerData, MakersDriveNeedsNoVendorFileAndToolMissingFails)
{
    sandbox::Appliance a;
    nvmeFake(a);
    // No vendor file is written here, yet the expected line still shows a name for nvme0n1. That
    // name therefore does not come from the file.
    a.writeFile("/.sandbox/nvme/nvme0n1.--id-ctrl", identify(0x1987, 0x6d2a, "S", "M", "F"));
    std::vector<std::string> log;
    std::string out = runPrinting(
        a,
        [] {
            char vendor[16];
            printf("%d [%s]\n", VELMNVMeDiskVenderGet("nvme0n1", vendor, sizeof(vendor)), vendor);
            // Once the tool is gone, the raw read returns -1.
            unlink(VELM_NVME_TOOL);
            char buf[VELM_NVME_IDENTIFY_SIZE];
            printf("%d\n", VELMNVMeCmdRawBinaryGet("nvme0n1", "--id-ctrl", buf, sizeof(buf)));
            // A null device, a zero size, a zero-size prefix buffer and a null vendor buffer each
            // return -1. The zero-size prefix call logs "Incorrect parameter".
            printf("%d %d %d %d\n", VELMNVMeCmdRawBinaryGet(nullptr, "x", buf, 1),
                   VELMNVMeCmdRawBinaryGet("nvme0n1", "x", buf, 0), VELMNVMeDevPrefixAdd("nvme0n1", buf, 0),
                   VELMNVMeDiskVenderGet("nvme0n1", nullptr, 4));
            // 12 bytes hold 11 characters, one short of "/dev/nvme0n1". The expected
            // "[/dev/nvme0n]" shows that the prefixed name is cut, not rejected.
            char path[12];
            VELMNVMeDevPrefixAdd("nvme0n1", path, sizeof(path));
            printf("[%s]", path);
            // A path already starting with "/dev" is copied unchanged, even "/devices/x".
            VELMNVMeDevPrefixAdd("/devices/x", path, sizeof(path));
            printf(" [%s]\n", path);
        },
        &log);
    EXPECT_EQ(out, "0 [Velmorix]\n-1\n-1 -1 -1 -1\n[/dev/nvme0n] [/devices/x]\n");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^nvme_dev_prefix_add\.cpp:[0-9]+ Incorrect parameter$)"));
}

}  // namespace
