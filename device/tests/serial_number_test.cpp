// The serial-number getters over the sandbox's kernel entries, the HA
// pair's number, the chassis file and the virtual-instance file.
#include "velm.h"

#include "ha.h"
#include "sandbox_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sandbox::logged;
using sandbox::runPrinting;

// Result, text and, on failure, the error record and whether buf was zeroed.
void show(int rc, const char *buf, int size)
{
    // Text prints only on success. On failure, "zeroed" needs size above zero and all size bytes
    // NUL. Since call fills buf with 'x' first, "zeroed" means the getter cleared the whole
    // buffer.
    printf("%d [%s]", rc, rc == 0 ? buf : "");
    if (rc != 0) {
        bool zeroed = size > 0;
        for (int i = 0; i < size; ++i) {
            zeroed = zeroed && buf[i] == '\0';
        }
        // The error record is reset to 0 before each call, so 0x0000 means the getter set no error
        // code.
        printf(" 0x%04X%s", QARNCErrGet(), zeroed ? " zeroed" : "");
    }
    printf("\n");
}

void call(SerialNumberGetter getter, int size)
{
    char buf[64];
    memset(buf, 'x', sizeof(buf));
    QARNCErrSet(0, "", 0);
    show(getter(buf, size), buf, size);
}

// One look at the kernel entries, in the order of the table (some change
// the entries for the ones after them), and the line it prints.
struct EntryCase {
    const char *what;
    // Runs one getter call and prints exactly one line. The test pairs lines with cases by
    // position.
    void (*look)();
    std::string line;
};

void dsinfo(int size, int custom)
{
    char buf[64];
    memset(buf, 'x', sizeof(buf));
    QARNCErrSet(0, "", 0);
    show(VELMDsinfoGetSerialNumber(buf, size, custom), buf, size);
}

TEST(DsinfoSerialNumber, KernelEntries)
{
    sandbox::Appliance a;
    // Forty characters. The custom number comes back cut to 35 even with room 64, and room 35
    // fails: 35 characters plus the NUL need 36.
    const std::string forty = "0123456789012345678901234567890123456789";
    a.kernelEntry("velm_serial", "SN12345\n");
    a.kernelEntry("velm_custom_serial", forty);
    const std::string cut = "0 [" + forty.substr(0, 35) + "]";
    const EntryCase cases[] = {
        {"serial, room 64", [] { dsinfo(64, 0); }, "0 [SN12345]"},
        {"serial, room 8", [] { dsinfo(8, 0); }, "0 [SN12345]"},
        {"serial, room 7", [] { dsinfo(7, 0); }, "-1 [] 0x0D00 zeroed"},
        {"custom serial, room 64", [] { dsinfo(64, 1); }, cut},
        {"custom serial, room 36", [] { dsinfo(36, 1); }, cut},
        {"custom serial, room 35", [] { dsinfo(35, 1); }, "-1 [] 0x0D00 zeroed"},
        {"unknown kind",
         [] {
             char buf[64];
             QARNCErrSet(0, "", 0);
             // An unknown kind, 2, fails without setting an error code. Size 0 is passed to show
             // so no zeroed check applies.
             show(VELMDsinfoGetSerialNumber(buf, 64, 2), buf, 0);
         },
         "-1 [] 0x0000"},
        {"no room",
         [] {
             char buf[64];
             show(VELMDsinfoGetSerialNumber(buf, 0, 0), buf, 0);
         },
         "-1 [] 0x0D00"},
        {"no buffer",
         [] {
             char buf[64] = "";
             // With no buffer, show prints from an empty local string.
             show(VELMDsinfoGetSerialNumber(nullptr, 8, 0), buf, 0);
         },
         "-1 [] 0x0D00"},
        {"basic serial", [] { call(VELMSerialNumberBasicGet, 64); }, "0 [SN12345]"},
        {"basic custom serial, room 10", [] { call(VELMCustomSerialNumberBasicGet, 10); }, "-1 [] 0x0D00 zeroed"},
        // An empty entry is an empty number; a missing one an error.
        {"empty entry",
         [] {
             // Truncates the serial entry to nothing. The getter then succeeds with an empty
             // number, and the next case removes the entry.
             FILE *fp = fopen(VELM_KERNEL_SERIAL, "w");
             fclose(fp);
             call(VELMSerialNumberBasicGet, 8);
         },
         "0 []"},
        {"missing entry",
         [] {
             unlink(VELM_KERNEL_SERIAL);
             call(VELMSerialNumberBasicGet, 8);
         },
         "-1 [] 0x0000"},
    };
    std::string out = runPrinting(a, [&cases] {
        for (const EntryCase &c : cases) {
            c.look();
        }
    });
    std::vector<std::string> lines;
    // Splits the output at each newline. The count is asserted first, so a missing or extra line
    // fails on the count before any line is compared.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), std::size(cases)) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], cases[i].line) << cases[i].what;
    }
}

TEST(SerialNumberGet, PairSerialWhileHARuns)
{
    sandbox::Appliance a;
    a.kernelEntry("velm_serial", "OWN-SN\n");
    a.kernelEntry("velm_custom_serial", "OWN-CUSTOM\n");
    // With the HA marker present, the full getters return the pair's ha_sn and ha_sn_custom values
    // without their quotes. The basic getters still return the appliance's own entries.
    a.writeFile(HA_RUNNING_MARKER, "");
    a.writeFile(HA_CONF_FILE, "ha_sn=\"PAIR-SN\"\nha_sn_custom=\"PAIR-CUSTOM\"\n");
    std::string out = runPrinting(a, [] {
        SerialNumberGetter getters[] = {VELMSerialNumberGet, VELMCustomSerialNumberGet, VELMSerialNumberBasicGet,
                                        VELMCustomSerialNumberBasicGet};
        for (SerialNumberGetter g : getters) {
            call(g, 36);
        }
    });
    EXPECT_EQ(out, "0 [PAIR-SN]\n0 [PAIR-CUSTOM]\n0 [OWN-SN]\n0 [OWN-CUSTOM]\n");

    // Without HA, the appliance's own.
    a.remove(HA_RUNNING_MARKER);
    out = runPrinting(a, [] {
        call(VELMSerialNumberGet, 36);
        call(VELMCustomSerialNumberGet, 36);
    });
    EXPECT_EQ(out, "0 [OWN-SN]\n0 [OWN-CUSTOM]\n");
}

TEST(SerialNumberGet, DualHeadWithoutHAHasNone)
{
    sandbox::Appliance a;
    a.writeFile("/etc.defaults/velminfo.conf", "support_dual_head=yes\nsupport_ha=no\n");
    // A FIFO at the entries: reading one would block the run until its limit.
    sandbox::RunResult r = a.runFunction([] {
        unlink(VELM_KERNEL_SERIAL);
        unlink(VELM_KERNEL_CUSTOM_SERIAL);
        mkfifo(VELM_KERNEL_SERIAL, 0644);
        mkfifo(VELM_KERNEL_CUSTOM_SERIAL, 0644);
        char buf[36];
        printf("%d %d", VELMSerialNumberGet(buf, sizeof(buf)), VELMCustomSerialNumberGet(buf, sizeof(buf)));
        return 0;
    }, 10);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "-1 -1");

    // The basic getters still read the entry.
    sandbox::Appliance b;
    b.writeFile("/etc.defaults/velminfo.conf", "support_dual_head=yes\nsupport_ha=no\n");
    b.kernelEntry("velm_serial", "OWN-SN\n");
    EXPECT_EQ(runPrinting(b, [] {
        char buf[36];
        // The full getter fails on dual head without HA even though the entry exists.
        printf("%d ", VELMSerialNumberGet(buf, sizeof(buf)));
        call(VELMSerialNumberBasicGet, 36);
    }), "-1 0 [OWN-SN]\n");
}

TEST(ChassisSerialNumber, RootFileTrimmedAndCut)
{
    // chown to another user below needs root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    sandbox::Appliance a;
    auto read = [&a] {
        return runPrinting(a, [] {
            call(VELMDsinfoGetChassisSerialNumber, 64);
            call(VELMDsinfoGetChassisSerialNumber, 4);
        });
    };
    // Leading blanks, the tab, the quotes and the CR are dropped, and only the first line is used.
    // Room 4 gives "CH-", three characters plus the NUL.
    a.writeFile(VELM_CHASSIS_SERIAL_FILE, " \t\"CH-0001\" \r\nsecond\n");
    EXPECT_EQ(read(), "0 [CH-0001]\n0 [CH-]\n");
    // An empty file fails with 0x0A00. A foreign-owned file, a symlink and a missing file all fail
    // with 0x0900.
    a.writeFile(VELM_CHASSIS_SERIAL_FILE, "");
    EXPECT_EQ(read(), "-1 [] 0x0A00\n-1 [] 0x0A00\n");
    // Not left by root: as if absent.
    a.writeFile(VELM_CHASSIS_SERIAL_FILE, "CH-EVIL\n");
    ASSERT_EQ(chown(a.host(VELM_CHASSIS_SERIAL_FILE).c_str(), 1000, 1000), 0);
    EXPECT_EQ(read(), "-1 [] 0x0900\n-1 [] 0x0900\n");
    a.remove(VELM_CHASSIS_SERIAL_FILE);
    a.writeFile("/tmp/chassis", "CH-LINKED\n");
    a.symlink("/tmp/chassis", VELM_CHASSIS_SERIAL_FILE);
    EXPECT_EQ(read(), "-1 [] 0x0900\n-1 [] 0x0900\n");
    a.remove(VELM_CHASSIS_SERIAL_FILE);
    EXPECT_EQ(read(), "-1 [] 0x0900\n-1 [] 0x0900\n");
    EXPECT_EQ(runPrinting(a, [] { call(VELMDsinfoGetChassisSerialNumber, 0); }), "-1 [] 0x0D00\n");
}

TEST(DorxSerialNumber, FileArgumentsAndSizes)
{
    sandbox::Appliance a;
    a.writeFile(VELM_DORX_SERIAL_FILE, "VM-0042\n");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        // Prints 0 even though the virtual-instance file exists.
        printf("dorx=%d\n", VELMIsDorx());
        call(VELMDorxGetSerialNumber, 64);
        // "VM-0042" is 7 characters, so room 7 fails and the buffer is cleared. Size 0 and a null
        // buffer give 0x0D00 without clearing.
        call(VELMDorxGetSerialNumber, 7);
        call(VELMDorxGetSerialNumber, 0);
        QARNCErrSet(0, "", 0);
        show(VELMDorxGetSerialNumber(nullptr, 8), "", 0);
        unlink(VELM_DORX_SERIAL_FILE);
        call(VELMDorxGetSerialNumber, 64);
    }, &log);
    EXPECT_EQ(out, "dorx=0\n0 [VM-0042]\n-1 [] 0x0D00 zeroed\n-1 [] 0x0D00\n-1 [] 0x0D00\n-1 [] 0x0900\n");
    // Only two lines are logged, for size 0 and for the null buffer. The short buffer and the
    // missing file log nothing.
    EXPECT_TRUE(sandbox::hasLine(log, R"(^dorx_get_serial_number\.cpp:[0-9]+ Invaild Argument \(0 < cbSize\)=\[0\]\n$)"))
        << sandbox::allLines(log);
    EXPECT_TRUE(logged(log, "Invaild Argument (((void *)0) != szSerial)=[0]\n"));
    EXPECT_EQ(log.size(), 2u) << sandbox::allLines(log);
}

}  // namespace
