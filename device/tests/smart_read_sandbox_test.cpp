// The command path of each kind of disk, and the firmware, serial number and
// SMART reads over canned kernel answers in the sandbox appliance.
#include "velm.h"

#include "smart_sandbox_names.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Maps the pointer that VELMSmartctlCommandInterfaceGet returns back to a short name by comparing
// it with the four interface functions. Any other pointer prints "?", so an unexpected choice
// shows up as a mismatch in the expected text.
const char *InterfaceName(SmartCommandInterface fn)
{
    if (fn == ata_command_interface) {
        return "ata";
    }
    if (fn == sat_command_interface) {
        return "sat";
    }
    if (fn == sas_command_interface) {
        return "sas";
    }
    if (fn == marvell_command_interface) {
        return "marvell";
    }
    return "?";
}

// Bays 1..3 sit on the AHCI controller at 00:17.0 with ATA ports 1..3, and each SataDisk's block
// info names that root and its port n. So sata1..sata3 find a container, while sata9 (port 9) and
// usb1 (port 4) do not.
TEST(SmartInterfaceChoice, ByTransportContainerAndDriver)
{
    sandbox::Appliance a;
    a.systemInfo({{"supportnvme", "yes"}});
    smarttest::Bays(a, 3);
    smarttest::SataDisk(a, "sata1", 1, "mvSata");
    smarttest::SataDisk(a, "sata2", 2, "mv14xx");
    smarttest::SataDisk(a, "sata3", 3, "ahci");
    smarttest::SataDisk(a, "sata9", 9, "ahci");   // in no bay: no container
    smarttest::SataDisk(a, "usb1", 4, "mvSata");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        for (const char *disk : {"/dev/usb1", "/dev/sata1", "/dev/sata2", "/dev/sata3", "/dev/nvme0n1", "/dev/sata9"}) {
            printf("%s %s\n", disk, InterfaceName(VELMSmartctlCommandInterfaceGet(disk)));
        }
    }, &log);
    // The disk named usb1 gets sat although it is in no bay and its driver is mvSata. In a bay,
    // mvSata gives marvell, mv14xx gives sat and ahci gives ata. The NVMe node, which has no sysfs
    // entry here, and the bayless sata9 both fall back to ata.
    EXPECT_EQ(out, "/dev/usb1 sat\n/dev/sata1 marvell\n/dev/sata2 sat\n/dev/sata3 ata\n"
                   "/dev/nvme0n1 ata\n/dev/sata9 ata\n");
    // An NVMe device outside every slot record has no container either.
    EXPECT_EQ(notLogged(log, {"Failed to get container of /dev/nvme0n1, return ata_command_interface instead",
                              "Failed to get container of /dev/sata9, return ata_command_interface instead"}),
              kAllLogged);

    // Only the system info changes between the runs. With velmbios set to kvmx64, the same ahci
    // disk in bay 3 that gave ata now gives sas, so this setting is looked at before the driver.
    a.systemInfo({{"velmbios", "kvmx64"}});
    out = runPrinting(a, [] { printf("%s\n", InterfaceName(VELMSmartctlCommandInterfaceGet("/dev/sata3"))); });
    EXPECT_EQ(out, "sas\n");
}

TEST(SmartInterfaceChoice, NvmeInItsSlot)
{
    sandbox::Appliance a;
    a.systemInfo({{"supportnvme", "yes"}});
    slottest::WriteModelTree(a, {slottest::Node{"nvme_slot@1",
                                                {slottest::Str("pcie_root", "0000:00:1c.0"),
                                                 slottest::Str("port_type", "internal")},
                                                {}}});
    // The block device sits below the PCIe root that nvme_slot@1 names, and its pciepath lists
    // that root and then the endpoint. The answer is still ata, but with a different message from
    // the container failure above.
    const std::string nvmeDir = "/sys/devices/pci0000:00/0000:00:1c.0/0000:0f:00.0/nvme/nvme0";
    slottest::SysBlock(a, "nvme0n1", nvmeDir + "/nvme0n1", "..");
    a.keyValueFile(nvmeDir + "/velm_block_info", {{"pciepath", "0000:00:1c.0,0000:0f:00.0"}});
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        printf("%s\n", InterfaceName(VELMSmartctlCommandInterfaceGet("/dev/nvme0n1")));
    }, &log);
    EXPECT_EQ(out, "ata\n");
    EXPECT_TRUE(logged(log, "NVMe device has no smart command interface. Return ata_command_interface instead."))
        << sandbox::allLines(log);
}

// Firmware and serial of an ATA disk (sata3 on an AHCI bay: the drive
// command path) for one set of answers.
struct IdCase {
    const char *name;
    std::map<int, Answer> answers;
    // fwSize and serialSize are the buffer sizes passed to DoSmartFirmAndSerialRead, and raw is
    // its last argument. The cases show that 8 and 20 are the smallest sizes accepted, since 7 and
    // 19 are refused.
    int fwSize, serialSize, raw;
    const char *expect;      // "rc fw serial"
    const char *message;     // logged, or ""
};

TEST(SmartFirmAndSerial, AtaIdentifyForms)
{
    sandbox::Appliance a;
    smarttest::Bays(a, 3);
    smarttest::SataDisk(a, "sata3", 3, "ahci");
    // Both strings fill their IDENTIFY fields exactly, so "cut" shows truncation to size minus
    // one. A size of 8 gives 7 firmware characters and a size of 20 gives 19 serial characters.
    const std::string longFw = "ABCDEFGH";
    const std::string longSerial = "S123456789012345678X";
    // In the serial, leading blanks, padding and double quotes are dropped and inner blanks become
    // underscores, while the firmware keeps its inner blank. A checksum off by one fails the read.
    // With no IDENTIFY DEVICE (0xEC) answer, the IDENTIFY PACKET DEVICE (0xA1) answer is used.
    const std::vector<IdCase> cases = {
        {"blanks", {{Ata(0xEC), {0, Identify("  AB 12 X", "FW 1.0")}}}, 32, 32, 1, "0 [FW 1.0] [AB_12_X]", ""},
        {"quotes", {{Ata(0xEC), {0, Identify("\"QS 9\"", "1")}}}, 32, 32, 1, "0 [1] [QS_9]", ""},
        {"good sum", {{Ata(0xEC), {0, Identify("SUM1", "F", true)}}}, 32, 32, 1, "0 [F] [SUM1]", ""},
        {"bad sum", {{Ata(0xEC), {0, Identify("SUM1", "F", true, true)}}}, 32, 32, 1, "-1", "Read identify failed\n"},
        {"packet", {{Ata(0xA1), {0, Identify("PKT7", "P1")}}}, 32, 32, 1, "0 [P1] [PKT7]", ""},
        {"none", {}, 32, 32, 1, "-1", "AtaSmartFirmAndSerialRead fail"},
        {"cut", {{Ata(0xEC), {0, Identify(longSerial, longFw)}}}, 8, 20, 1, "0 [ABCDEFG] [S123456789012345678]", ""},
        {"small", {{Ata(0xEC), {0, Identify("X", "Y")}}}, 7, 20, 1, "-1", "DoSmartFirmAndSerialRead("},
        {"small serial", {{Ata(0xEC), {0, Identify("X", "Y")}}}, 8, 19, 1, "-1", "bad parameter"},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        std::string out = runPrinting(a, [&c] {
            // The hook is installed inside the child run, with fresh call counts, so each case
            // sees only its own answers.
            UseKernel(c.answers);
            // A canary behind each buffer shows what was written past it.
            char fw[64], serial[64];
            memset(fw, '#', sizeof(fw));
            memset(serial, '#', sizeof(serial));
            int rc = DoSmartFirmAndSerialRead("/dev/sata3", fw, c.fwSize, serial, c.serialSize, c.raw);
            if (rc == 0) {
                printf("0 [%s] [%s]", fw, serial);
            } else {
                printf("%d", rc);
            }
            // Index size is the first byte the call was not given. It stays '#' unless something
            // was written past the buffer, and no expectation contains "overrun".
            if (fw[c.fwSize] != '#' || serial[c.serialSize] != '#') {
                printf(" overrun");
            }
        }, &log);
        EXPECT_EQ(out, c.expect);
        if (*c.message != '\0') {
            EXPECT_TRUE(logged(log, c.message)) << sandbox::allLines(log);
        }
    }
}

TEST(SmartFirmAndSerial, TranslatedIdentifyFallsBackToPacket)
{
    sandbox::Appliance a;
    smarttest::SataDisk(a, "usb1", 1, "ahci");
    std::string out = runPrinting(a, [] {
        UseKernel({{Ata(0xA1), {0, Identify("USB PKT", "U1")}}});
        char fw[32], serial[32];
        int rc = SmartFirmAndSerialRead("/dev/usb1", fw, sizeof(fw), serial, sizeof(serial));
        // The fake files an ATA pass-through under the same Ata key as a direct command. The
        // counts 1 and 1 therefore show one IDENTIFY DEVICE that failed for want of an answer,
        // then one IDENTIFY PACKET DEVICE, with neither retried.
        printf("%d [%s] [%s] %d %d", rc, fw, serial, smarttest::TheKernel().calls[Ata(0xEC)],
               smarttest::TheKernel().calls[Ata(0xA1)]);
    });
    EXPECT_EQ(out, "0 [U1] [USB_PKT] 1 1");
}

// With velmbios kvmx64 the bay disk takes the sas path, so firmware and serial come from two
// INQUIRY answers: the standard data and the unit serial number page 0x80.
TEST(SmartFirmAndSerial, SasPagesAndNvme)
{
    sandbox::Appliance a;
    a.systemInfo({{"velmbios", "kvmx64"}});
    smarttest::Bays(a, 1);
    smarttest::SataDisk(a, "sata1", 1, "ahci");
    std::string page(512, '\0');
    page[1] = static_cast<char>(0x80);
    // Byte 1 is the page code and byte 3 the length of the serial that starts at byte 4; all 24
    // bytes are copied below.
    page[3] = 24;
    memcpy(&page[4], " SAS SERIAL 0123456789 Z", 24);
    std::string inquiry(512, '\0');
    // Bytes 32..35 of standard INQUIRY data hold the product revision, which becomes the firmware.
    memcpy(&inquiry[32], "R0A7", 4);
    struct Case {
        const char *name;
        std::map<int, Answer> answers;
        int serialSize;
        const char *expect;
    };
    // In "cut", the 20-byte buffer yields 18 characters. This fits cutting the raw bytes to 19 ("
    // SAS SERIAL 0123456") before the leading blank is dropped. If either answer is missing, the
    // whole read fails.
    const std::vector<Case> cases = {
        {"pages", {{Scsi(0x12, 0x80), {0, page}}, {Scsi(0x12), {0, inquiry}}}, 32, "0 [R0A7] [SAS_SERIAL_0123456789_Z]"},
        {"cut", {{Scsi(0x12, 0x80), {0, page}}, {Scsi(0x12), {0, inquiry}}}, 20, "0 [R0A7] [SAS_SERIAL_0123456]"},
        {"no inquiry", {{Scsi(0x12, 0x80), {0, page}}}, 32, "-1"},
        {"no page", {{Scsi(0x12), {0, inquiry}}}, 32, "-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = runPrinting(a, [&c] {
            UseKernel(c.answers);
            char fw[32], serial[64];
            memset(serial, '#', sizeof(serial));
            int rc = SmartFirmAndSerialRead("/dev/sata1", fw, sizeof(fw), serial, c.serialSize);
            rc == 0 ? printf("0 [%s] [%s]", fw, serial) : printf("%d", rc);
            if (serial[c.serialSize] != '#') {
                printf(" overrun");
            }
        });
        EXPECT_EQ(out, c.expect);
    }

    // NVMe: the controller data of the NVMe tool, no device node needed;
    // the firmware keeps its blanks, the serial is cleaned.
    sandbox::Appliance n;
    n.systemInfo({{"supportnvme", "yes"}});
    // A 4096-byte NVMe identify-controller block, with the serial in bytes 4..23 and the firmware
    // revision in bytes 64..71.
    std::string id(4096, '\0');
    memcpy(&id[4], "  NV 01             ", 20);
    memcpy(&id[64], "1.0 B   ", 8);
    n.writeFile("/.sandbox/nvme-id", id);
    n.fakeToolScript(VELM_NVME_TOOL, "cat /.sandbox/nvme-id\n");
    std::string out = runPrinting(n, [] {
        // With an empty answer set, any ioctl would still be counted, so the trailing 0 shows the
        // NVMe read goes only through the tool.
        UseKernel({});
        char fw[32], serial[32];
        int rc = SmartFirmAndSerialRead("/dev/nvme0n1", fw, sizeof(fw), serial, sizeof(serial));
        printf("%d [%s] [%s] %d", rc, fw, serial, smarttest::TheKernel().total);
    });
    EXPECT_EQ(out, "0 [1.0 B   ] [NV_01] 0");
    n.remove(VELM_NVME_TOOL);
    std::vector<std::string> log;
    out = runPrinting(n, [] {
        char fw[32], serial[32];
        printf("%d", SmartFirmAndSerialRead("/dev/nvme0n1", fw, sizeof(fw), serial, sizeof(serial)));
    }, &log);
    EXPECT_EQ(out, "-1");
    EXPECT_TRUE(logged(log, "DoSmartFirmAndSerialRead(")) << sandbox::allLines(log);
}

// The serial is masked only when mask_serial is 1 and the vendor file names the own brand. With
// raw 0, ZZZ0ABC becomes ZZZ1ABC; with raw 1 it comes back as the disk reports it.
// VELMSmartSerialRead gives the masked form.
TEST(SmartFirmAndSerial, MaskRuleOfOwnHardDisks)
{
    sandbox::Appliance a;
    smarttest::Bays(a, 3);
    smarttest::SataDisk(a, "sata3", 3, "ahci");
    a.writeFile("/run/velmstorage/disks/sata3/mask_serial", "1\n");
    a.writeFile("/run/velmstorage/disks/sata3/vendor", "Velmorix\n");
    std::string out = runPrinting(a, [] {
        UseKernel({{Ata(0xEC), {0, Identify("ZZZ0ABC", "F")}}});
        char fw[32], serial[32];
        for (int raw : {0, 1}) {
            int rc = DoSmartFirmAndSerialRead("/dev/sata3", fw, sizeof(fw), serial, sizeof(serial), raw);
            printf("%d %s\n", rc, serial);
        }
        VELMSmartSerialRead("/dev/sata3", serial, sizeof(serial));
        printf("%s\n", serial);
    });
    EXPECT_EQ(out, "0 ZZZ1ABC\n0 ZZZ0ABC\nZZZ1ABC\n");

    // Not of the own brand: kept.
    a.writeFile("/run/velmstorage/disks/sata3/vendor", "Other\n");
    out = runPrinting(a, [] {
        UseKernel({{Ata(0xEC), {0, Identify("ZZZ0ABC", "F")}}});
        char serial[32];
        VELMSmartSerialRead("/dev/sata3", serial, sizeof(serial));
        printf("%s\n", serial);
    });
    EXPECT_EQ(out, "ZZZ0ABC\n");
}

TEST(SmartDataRead, RetriesThresholdsAndDescriptors)
{
    sandbox::Appliance a;
    smarttest::Bays(a, 3);
    smarttest::SataDisk(a, "sata3", 3, "ahci");
    // The low raw byte 0x2A of attribute 194 makes the temperature 42; the other raw bytes, 20 and
    // 60, play no part.
    std::string values = smarttest::SmartValues({{194, std::string("\x2A\x00\x14\x00\x3C\x00", 6)}});
    std::string goodThresholds(512, '\0');
    // The good block sums to 0 modulo 256 (5 at byte 2, -5 at byte 511). badThresholds sums to 5
    // and is refused.
    goodThresholds[2] = 5;
    goodThresholds[511] = static_cast<char>(-5);
    std::string badThresholds(512, '\0');
    badThresholds[2] = 5;
    struct Case {
        const char *name;
        std::map<int, Answer> answers;
        bool thresholds;
        const char *disk;
        const char *expect;   // "rc reads-of-values"
        const char *message;
    };
    // A failed value read is tried twice. A failed thresholds read after a good value read still
    // fails the call. A missing device node fails before any command is sent.
    const std::vector<Case> cases = {
        {"values", {{Ata(0xB0, 0xD0), {0, values}}}, false, "/dev/sata3", "0 1 42", ""},
        {"both fail", {}, false, "/dev/sata3", "-1 2 -", "read value /dev/sata3 fail"},
        {"thresholds", {{Ata(0xB0, 0xD0), {0, values}}, {Ata(0xB0, 0xD1), {0, goodThresholds}}}, true, "/dev/sata3",
         "0 1 42", ""},
        {"bad sum", {{Ata(0xB0, 0xD0), {0, values}}, {Ata(0xB0, 0xD1), {0, badThresholds}}}, true, "/dev/sata3",
         "-1 1 -", "read threshhold /dev/sata3 fail"},
        {"no thresholds", {{Ata(0xB0, 0xD0), {0, values}}}, true, "/dev/sata3", "-1 1 -", "read threshhold"},
        {"no node", {}, false, "/dev/sata8", "-1 0 -", "open device /dev/sata8 fail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        std::string out = runPrinting(a, [&c] {
            UseKernel(c.answers);
            unsigned char v[512], t[512];
            // OpenFds is counted around the call in the same child, and no expectation has
            // "leaked", so failing paths also close what they opened.
            int before = smarttest::OpenFds();
            int rc = SmartDataRead(c.disk, v, c.thresholds ? t : nullptr);
            int after = smarttest::OpenFds();
            printf("%d %d ", rc, smarttest::TheKernel().calls[Ata(0xB0, 0xD0)]);
            rc == 0 ? printf("%d", VELMSmartctlTemperatureGet(v)) : printf("-");
            if (before != after) {
                printf(" leaked %d", after - before);
            }
        }, &log);
        EXPECT_EQ(out, c.expect);
        if (*c.message != '\0') {
            EXPECT_TRUE(logged(log, c.message)) << sandbox::allLines(log);
        }
    }
    // A value read that fails once is retried.
    std::string out = runPrinting(a, [&values] {
        UseKernel({{Ata(0xB0, 0xD0), {0, values}}});
        // With rc set to -1, the fake returns -1 with EIO despite the stored data, so every try
        // fails; the count of 2 shows a single retry.
        smarttest::TheKernel().answers[Ata(0xB0, 0xD0)].rc = -1;
        unsigned char v[512];
        int first = SmartDataRead("/dev/sata3", v, nullptr);
        printf("%d %d", first, smarttest::TheKernel().calls[Ata(0xB0, 0xD0)]);
    });
    EXPECT_EQ(out, "-1 2");
}

// Attribute 194 gives the temperature and attribute 190 the airflow temperature, each -1 when
// absent. Attribute 9 and attribute 5 are ignored.
TEST(SmartAttributes, TemperaturesAndRawValues)
{
    using smarttest::SmartValues;
    const std::string raw42("\x2A\x00\x14\x00\x3C\x00", 6);
    struct Case {
        const char *name;
        std::string values;
        int temperature, airflow;
    };
    const std::vector<Case> cases = {
        {"194", SmartValues({{9, std::string(6, '\1')}, {194, raw42}}), 42, -1},
        {"190 only", SmartValues({{190, std::string("\x21\0\0\0\0\0", 6)}}), -1, 33},
        {"both", SmartValues({{190, std::string("\x21\0\0\0\0\0", 6)}, {194, raw42}}), 42, 33},
        {"none", SmartValues({{5, raw42}}), -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto *v = reinterpret_cast<const unsigned char *>(c.values.data());
        EXPECT_EQ(VELMSmartctlTemperatureGet(v), c.temperature);
        EXPECT_EQ(VELMSmartctlAirflowTemperatureGet(v), c.airflow);
    }
    // The entry follows the ATA layout: id, two flag bytes, value, worst, six raw bytes least
    // significant first, and a reserved byte.
    unsigned char entry[12] = {9, 0, 0, 100, 100, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0};
    char text[16];
    // Read least significant first, the raw bytes give 0x060504030201, and its decimal form
    // 6618611909121 is written to text.
    EXPECT_EQ(VELMSmartctlAttribRawValueParse(text, entry), 0x060504030201LL);
    EXPECT_STREQ(text, "6618611909121");
    entry[0] = 194;
    // For attribute 194 the same bytes give 1, the lowest raw byte only. A null text buffer gives
    // -1.
    EXPECT_EQ(VELMSmartctlAttribRawValueParse(text, entry), 1);
    EXPECT_EQ(VELMSmartctlAttribRawValueParse(nullptr, entry), -1);

    char out[80];
    std::string field(64, ' ');
    smarttest::PutAtaText(field, 0, 8, " AB C");
    // The formatter undoes PutAtaText's byte swap and drops outer blanks while keeping the inner
    // one, so " AB C" comes back as "AB C".
    VELMSmartctlAtaStringFormat(out, reinterpret_cast<const unsigned char *>(field.data()), 8);
    EXPECT_STREQ(out, "AB C");
    std::string wide(70, 'Q');
    VELMSmartctlAtaStringFormat(out, reinterpret_cast<const unsigned char *>(wide.data()), 70);
    // A 70-byte field is cut to 64 characters, which out's 80 bytes can hold. An all-blank field
    // gives an empty string.
    EXPECT_EQ(strlen(out), 64u) << "at most 64 characters";
    std::string blank(8, ' ');
    VELMSmartctlAtaStringFormat(out, reinterpret_cast<const unsigned char *>(blank.data()), 8);
    EXPECT_STREQ(out, "");
}

}  // namespace
