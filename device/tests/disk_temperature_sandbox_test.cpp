// Disk temperature from each source in its order, and the SCT support test,
// with fake "sg_raw" and "sg_sat_identify" tools and canned kernel answers
// in the sandbox appliance.
#include "velm.h"

#include "smart_sandbox_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The paths where the fake tools are installed and where their calls are recorded.
const char kSgRaw[] = "/usr/velm/bin/sg_raw";
const char kSgSatIdentify[] = "/usr/velm/bin/sg_sat_identify";

// The SCT status as the tool prints it: 32 lines "offset  16 bytes", all
// bytes zero but byte 200.
std::string SctDump(int byte200)
{
    // Builds 32 lines of 16 bytes each, every line an offset, the bytes in hex and a dots column.
    // Byte 200 falls on the line at offset 0xc0, in position 8.
    std::string out;
    for (int off = 0; off < 512; off += 16) {
        char line[128];
        int n = snprintf(line, sizeof(line), " %02x    ", off);
        for (int i = 0; i < 16; i++) {
            n += snprintf(line + n, sizeof(line) - n, " %02x", off + i == 200 ? byte200 : 0);
        }
        out += std::string(line) + "    ................\n";
    }
    return out;
}

// sg_sat_identify's output: the response line (or not), then 32 lines of
// eight words; word 206 as given.
std::string IdentifyDump(int word206, bool response = true, bool wordBeforeResponse = false)
{
    // 256 words in lines of eight; word 206 lands on the line at offset 200, in position 6. The
    // response line can come before the words, after them, or not at all.
    std::string words;
    for (int off = 0; off < 256; off += 8) {
        char line[128];
        int n = snprintf(line, sizeof(line), " %02x    ", off);
        for (int i = 0; i < 8; i++) {
            n += snprintf(line + n, sizeof(line) - n, " %04x", off + i == 206 ? word206 : 0);
        }
        words += std::string(line) + "\n";
    }
    std::string head = "ATA device: model, serial number and firmware revision:\n";
    if (wordBeforeResponse) {
        return head + words + (response ? "Response for IDENTIFY DEVICE ATA command:\n" : "");
    }
    return head + (response ? "Response for IDENTIFY DEVICE ATA command:\n" : "") + words;
}

std::string Raw(int lowest)
{
    // A six-byte raw value with only the lowest byte set; Raw(42) reads back as 42.
    return std::string(1, static_cast<char>(lowest)) + std::string(5, '\0');
}

// sata3 on an AHCI bay, running, with SCT support cached and the fake tool.
void TemperatureDisk(sandbox::Appliance &a, const std::string &state = "running\n")
{
    // The cached sct_cmd_support of "1" lets the SCT path run without asking the disk.
    smarttest::Bays(a, 3);
    smarttest::SataDisk(a, "sata3", 3, "ahci", state);
    a.writeFile("/run/velmstorage/disks/sata3/sct_cmd_support", "1\n");
}

// commands is the number of commands the fake kernel receives, and -1 leaves it unchecked;
// toolCalls is how many times sg_raw runs.
struct TempCase {
    const char *name;
    std::string toolBody;    // "" : no tool
    std::string values;      // SMART READ DATA answer ("" : refused)
    std::string state;
    std::string debug;       // "temp" value of the override ("" : none)
    bool erasing;
    bool sctCached;
    int expect;
    int commands;            // commands sent to the disk, -1: not counted
    int toolCalls;
};

// Sources are tried in order: debug override, SCT reading, then attribute 194 and then 190.
// Traced: an SCT reading of 45 wins with no disk command; readings of 110, negative, too wide, or
// a nonzero exit fall back to 194's 42 after one command. A disk that is not running or is erasing
// gives -1 and sends nothing.
TEST(DiskTemperature, SourcesInOrder)
{
    // v194 carries both attributes, so 42 from 194 is chosen over 33 from 190; v190 has only 190,
    // and vNone has neither.
    const std::string v194 = smarttest::SmartValues({{194, Raw(42)}, {190, Raw(33)}});
    const std::string v190 = smarttest::SmartValues({{190, Raw(33)}});
    const std::string vNone = smarttest::SmartValues({{9, Raw(1)}});
    // Each tool body prints its dump through a quoted heredoc, so the shell expands nothing in it;
    // 0x2D is 45 and 0x6E is 110.
    const std::string print45 = "cat <<'EOF'\n" + SctDump(0x2D) + "EOF\n";
    const std::string print110 = "cat <<'EOF'\n" + SctDump(0x6E) + "EOF\n";
    // Writes more after the line that holds the temperature, a little later.
    const std::string dump = SctDump(0x2D);
    // Prints up to the " d0" line, so the line holding byte 200 is already out, then sleeps 0.3 s
    // and floods 2000 lines. Expecting 45 with a single call shows the reading is taken from that
    // earlier output.
    const std::string slow = "cat <<'EOF'\n" + dump.substr(0, dump.find(" d0")) + "EOF\nsleep 0.3\n" +
                             "i=0\nwhile [ $i -lt 2000 ]; do echo ' d0 00 00 00 00'; i=$((i+1)); done\n";
    // Byte 200 printed as a negative number, or as one that an int would
    // cut to 100: no reading of a byte.
    std::string negative = SctDump(0x2D);
    // The first " 2d" is byte 200, since no offset column prints as 2d.
    negative.replace(negative.find(" 2d"), 3, " -1a");
    std::string wide = SctDump(0x2D);
    wide.replace(wide.find(" 2d"), 3, " 100000064");
    const std::vector<TempCase> cases = {
        {"sct", print45, v194, "running\n", "", false, true, 45, 0, 1},
        {"sct above 100", print110, v194, "running\n", "", false, true, 42, 1, 1},
        {"sct reading below 0", "cat <<'EOF'\n" + negative + "EOF\n", v194, "running\n", "", false, true, 42, 1, 1},
        {"sct reading beyond an int", "cat <<'EOF'\n" + wide + "EOF\n", v194, "running\n", "", false, true, 42, 1, 1},
        {"sct exit 1", print45 + "exit 1\n", v194, "running\n", "", false, true, 42, 1, 1},
        {"slow tool", slow, v194, "running\n", "", false, true, 45, 0, 1},
        {"no sct support", print45, v194, "running\n", "", false, false, 42, 1, 0},
        {"airflow", "", v190, "running\n", "", false, false, 33, 1, 0},
        {"no attribute", "", vNone, "running\n", "", false, false, -1, 1, 0},
        {"values refused", "", "", "running\n", "", false, false, -1, 2, 0},
        {"not running", print45, v194, "offline\n", "", false, true, -1, 0, 0},
        {"erasing", print45, v194, "running\n", "", true, true, -1, 0, 0},
        {"override 200", print45, v194, "running\n", "200", false, true, 200, -1, 0},
        {"override 250", print45, v194, "running\n", "250", false, true, 0, -1, 0},
        {"sct 250 is above 100", "cat <<'EOF'\n" + SctDump(250) + "EOF\n", smarttest::SmartValues({{194, Raw(250)}}),
         "running\n", "", false, true, 0, 1, 1},
    };
    for (const TempCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Appliance a;
        TemperatureDisk(a, c.state);
        // Without the cache file sg_raw is never run, as the "no sct support" case's toolCalls of
        // 0 shows.
        if (!c.sctCached) {
            a.remove("/run/velmstorage/disks/sata3/sct_cmd_support");
        }
        if (!c.toolBody.empty()) {
            a.fakeToolScript(kSgRaw, c.toolBody);
        }
        if (!c.debug.empty()) {
            a.systemInfo({{"support_disk_status_debug", "yes"}});
            // Serial SN3 from the IDENTIFY answer selects this section; 200 comes through as 200,
            // but 250 gives 0.
            a.writeFile("/tmp/.disk_status_debug", "[SN3]\ntemp=" + c.debug + "\n");
        }
        if (c.erasing) {
            // pid 1 is alive in the sandbox, so this entry marks sata3 as erasing.
            a.writeFile("/tmp/diskerasingpid", "/dev/sata3=1\n");
        }
        std::string out = runPrinting(a, [&c] {
            std::map<int, Answer> answers = {{Ata(0xEC), {0, Identify("SN3", "F")}}};
            if (!c.values.empty()) {
                // Without this answer SMART READ DATA is refused, and "values refused" then counts
                // two commands and gives -1.
                answers[Ata(0xB0, 0xD0)] = {0, c.values};
            }
            UseKernel(answers);
            int t = VELMDiskTemperatureGet("/dev/sata3");
            printf("%d %d", t, smarttest::TheKernel().total);
        });
        // Only the temperature prefix is always checked; the command count is compared only where
        // commands is at least 0.
        std::string expect = std::to_string(c.expect) + " ";
        EXPECT_EQ(out.substr(0, expect.size()), expect) << out;
        if (c.commands >= 0) {
            EXPECT_EQ(out, expect + std::to_string(c.commands));
        }
        EXPECT_EQ(a.toolCalls(kSgRaw).size(), static_cast<size_t>(c.toolCalls));
    }
}

// 0x30 gives 48 for sata3. Null and the unconfigured sata1 give -1 and add no call, so sg_raw runs
// exactly once, reading 512 bytes from /dev/sata3.
TEST(DiskTemperature, SctToolArguments)
{
    sandbox::Appliance a;
    TemperatureDisk(a);
    a.fakeToolScript(kSgRaw, "cat <<'EOF'\n" + SctDump(0x30) + "EOF\n");
    std::string out = runPrinting(a, [] {
        printf("%d %d %d", VELMDiskSctTemperatureGet("/dev/sata3"), VELMDiskSctTemperatureGet(nullptr),
               VELMDiskSctTemperatureGet("/dev/sata1"));
    });
    EXPECT_EQ(out, "48 -1 -1");
    ASSERT_EQ(a.toolCalls(kSgRaw).size(), 1u);
    EXPECT_EQ(a.toolCalls(kSgRaw)[0], "-r 512 /dev/sata3 85 08 0e 00 00 00 01 00 e0 00 00 00 00 00 2f 00");
}

// The disk here answers a SCSI log page instead of ATA SMART. Byte 0 must hold page code 0x0D and
// byte 9 the reading: 38 gives 38, 0 gives 0, 255 gives 0; a different page code or a refused
// command gives -1 and a logged message.
TEST(DiskTemperature, SasAndNvme)
{
    struct Case {
        const char *name;
        int pageCode, value;
        bool refused;
        int expect;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"reading", 0x0D, 38, false, 38, ""},
        {"zero with the page code", 0x0D, 0, false, 0, ""},
        {"zero of another page", 0x00, 0, false, -1, "Invaild SMART log page: 0"},
        {"255", 0x0D, 255, false, 0, ""},
        {"refused", 0x0D, 38, true, -1, "sas_command_interface get temp failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Appliance a;
        a.systemInfo({{"velmbios", "kvmx64"}});
        TemperatureDisk(a);
        a.remove("/run/velmstorage/disks/sata3/sct_cmd_support");
        std::vector<std::string> log;
        std::string out = runPrinting(a, [&c] {
            // A zeroed 512-byte page, so only the two bytes set below hold values.
            std::string page(512, '\0');
            page[0] = static_cast<char>(c.pageCode);
            page[9] = static_cast<char>(c.value);
            std::map<int, Answer> answers;
            if (!c.refused) {
                answers[Scsi(0x4D, 0x4D)] = {0, page};
            }
            UseKernel(answers);
            printf("%d", VELMDiskTemperatureGet("/dev/sata3"));
        }, &log);
        EXPECT_EQ(out, std::to_string(c.expect));
        if (*c.message != '\0') {
            EXPECT_TRUE(logged(log, c.message)) << sandbox::allLines(log);
        }
    }

    sandbox::Appliance n;
    n.systemInfo({{"supportnvme", "yes"}});
    // Bytes 1 and 2 form the little-endian composite temperature 0x0134 = 308 kelvin, and 308 -
    // 273 gives the expected 35.
    std::string smart(512, '\0');
    smart[1] = 0x34;
    smart[2] = 0x01;
    n.writeFile("/.sandbox/nvme-smart", smart);
    n.fakeToolScript(VELM_NVME_TOOL, "cat /.sandbox/nvme-smart\n");
    std::string out = runPrinting(n, [] { printf("%d", VELMDiskTemperatureGet("/dev/nvme0n1")); });
    EXPECT_EQ(out, "35");
}

TEST(DiskTemperature, CachedValues)
{
    // The temperature cache reads "41" as 41, while "warm", a missing file and null each give -1.
    // An SCT cache of "1" gives 1.
    sandbox::Appliance a;
    a.writeFile("/run/velmstorage/disks/sata1/temperature", "41\n");
    a.writeFile("/run/velmstorage/disks/sata2/temperature", "warm\n");
    a.writeFile("/run/velmstorage/disks/sata1/sct_cmd_support", "1\n");
    a.writeFile("/run/velmstorage/disks/sata2/sct_cmd_support", "x\n");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        printf("%d %d %d %d\n", VELMDiskTemperatureCacheGet("sata1"), VELMDiskTemperatureCacheGet("sata2"),
               VELMDiskTemperatureCacheGet("sata3"), VELMDiskTemperatureCacheGet(nullptr));
        printf("%d", VELMDiskSctCmdSupportCacheGet("/dev/sata1"));
        for (const char *disk : {"/dev/sata2", "/dev/sata3", static_cast<const char *>(nullptr)}) {
            // Clearing the error first makes each printed code come from that call alone: "x" sets
            // 0x0A00, a missing file 0x0900 and null 0x0D00, while all three return 0.
            QARNCErrSet(0, "", 0);
            int rc = VELMDiskSctCmdSupportCacheGet(disk);
            printf(" %d 0x%04X", rc, QARNCErrGet());
        }
        printf("\n");
    }, &log);
    EXPECT_EQ(out, "41 -1 -1 -1\n1 0 0x0A00 0 0x0900 0 0x0D00\n");
    EXPECT_TRUE(logged(log, "Device Path shouldn't be NULL"));
}

// Bit 0 of IDENTIFY word 206 decides: 0x3D gives 1 and 0x3C gives 0. Words printed before the
// response line, or with no response line at all, read as 0. When the system info does not allow
// SCT the tool never runs, and "YES" counts as allowed.
TEST(DiskSct, SupportFromIdentifyWord206)
{
    struct Case {
        const char *name;
        std::string output;
        bool allowed;
        int expect;
        size_t toolCalls;
    };
    const std::vector<Case> cases = {
        {"bit 0 set", IdentifyDump(0x003D), true, 1, 1},
        {"bit 0 clear", IdentifyDump(0x003C), true, 0, 1},
        {"word before the response line", IdentifyDump(0x003D, true, true), true, 0, 1},
        {"no response line", IdentifyDump(0x003D, false), true, 0, 1},
        {"not allowed", IdentifyDump(0x003D), false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Appliance a;
        TemperatureDisk(a);
        a.systemInfo({{"support_sct_cmd", c.allowed ? "YES" : "no"}});
        a.fakeTool(kSgSatIdentify, c.output);
        std::vector<std::string> log;
        std::string out = runPrinting(a, [] { printf("%d", VELMDiskSctCmdSupport("/dev/sata3")); }, &log);
        EXPECT_EQ(out, std::to_string(c.expect));
        ASSERT_EQ(a.toolCalls(kSgSatIdentify).size(), c.toolCalls);
        if (c.toolCalls == 1) {
            EXPECT_EQ(a.toolCalls(kSgSatIdentify)[0], "/dev/sata3");
            // Without a disk action file SCT is not turned off.
            EXPECT_TRUE(logged(log, "Failed to get disk configure action.")) << sandbox::allLines(log);
        }
    }
    {
        // A disk action that turns SCT off answers before the tool is asked.
        sandbox::Appliance a;
        TemperatureDisk(a);
        a.systemInfo({{"support_sct_cmd", "yes"}});
        a.fakeTool(kSgSatIdentify, IdentifyDump(0x003D));
        // A model and build number are supplied so the action file can be matched; the "ALL" entry
        // applies to this disk.
        a.writeFile("/sys/block/sata3/device/model", "DEMO DISK\n");
        a.systemVersion({{"buildnumber", "7321"}});
        a.writeFile(VELM_DISK_ACTION_FILE, "<?xml version=\"1.0\"?>\n<disk_control>\n"
                                           "<disk model=\"ALL\">SCT_OFF</disk>\n</disk_control>\n");
        std::vector<std::string> log;
        std::string out = runPrinting(a, [] {
            UseKernel({{Ata(0xEC), {0, Identify("SN3", "F1")}}});
            printf("%d %d", VELMDiskSctCmdIsActionOff("/dev/sata3"), VELMDiskSctCmdSupport("/dev/sata3"));
        }, &log);
        EXPECT_EQ(out, "1 0") << sandbox::allLines(log);
        EXPECT_TRUE(a.toolCalls(kSgSatIdentify).empty());
    }
    std::string out;
    sandbox::Appliance a;
    // With SAS support on, sata3 gets 0 even though its word 206 has bit 0 set, and null also
    // gives 0.
    a.systemInfo({{"support_sct_cmd", "yes"}, {"supportsas", "yes"}});
    TemperatureDisk(a);
    a.fakeTool(kSgSatIdentify, IdentifyDump(0x003D));
    out = runPrinting(a, [] { printf("%d %d", VELMDiskSctCmdSupport("/dev/sata3"), VELMDiskSctCmdSupport(nullptr)); });
    EXPECT_EQ(out, "0 0") << "a disk of a SAS model is no SATA disk";
}

}  // namespace
