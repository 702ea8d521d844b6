// SATA slot records and M.2 adapter cards over one mixed model device tree
// and a /sys with the cards' PCIe switches, in the sandbox appliance.
#include "velm.h"

#include "slot_sandbox_names.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using slottest::Disk;

// Exactly 31 characters, as long as the root printed for sata20. The expected list has no
// internal_slot@4, which is built on this root, and sata4 at this root gets no record.
constexpr char kLongRoot[] = "0000:00:1e.0,0000:aa:00.0,0000:b";   // 31 characters
// Root of pcie_slot@1. The card disks hang below it, and so does sata21, which sits on no card
// known to the tree.
constexpr char kCardSlotRoot[] = "0000:00:01.0";
// sata20's full path is this slot root, the switch 01:00.0, the downstream port 02:02.0 and the
// disk 03:00.0. Its tail after the root equals m2_card@2's pcie_postfix. Its record prints only
// the first 31 characters of this path.
constexpr char kCardDiskPath[] = "0000:00:01.0,0000:01:00.0,0000:02:02.0,0000:03:00.0";
// The switch's /sys directory sits below root port 00:01.0. Switch writes the card identity here,
// and both tests hang devices under its downstream ports.
constexpr char kSwitchDir[] = "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0";



// The expected list from this tree holds seven entries. Internal slots 1, 2, 3 and 5 are kind 1;
// esata_port@1 and cx4_port@2 are kind 2 as slots 1 and 2; system_slot@1 is kind 4. The expansion
// units, the M.2 cards and internal slots 4 and 6 add none. Protocol is 3 for the mv14xx bay, 1
// for ahci_rtk and 0 for the rest.
std::vector<Node> MixedTree()
{
    return {
        // A root too long for a record, and one without a root: neither may
        // become an empty root that claims every disk at its port.
        Node{"internal_slot@4", {}, {Ahci(kLongRoot, 1)}},
        Node{"internal_slot@1", {}, {Ahci("00:17.0", 1), Node{"sata_extra", {}, {}}}},
        Node{"internal_slot@2", {}, {Ahci("00:17.0", 2)}},
        // A Marvell bay with phy 0 ahead of the eSATA port at ATA port 0.
        Node{"internal_slot@3", {}, {Node{"mv14xx", {Str("pcie_root", "00:1c.0"), Cells("phy", {0})}, {}}}},
        Node{"internal_slot@5", {}, {Node{"ahci_rtk", {Cells("ata_port", {7})}, {}}}},
        Node{"internal_slot@6", {}, {Node{"ahci", {Cells("ata_port", {6})}, {}}}},
        Node{"esata_port@1", {}, {Ahci("00:1f.2", 0)}},
        Node{"cx4_port@2", {}, {Ahci("00:1f.3", 3)}},
        Node{"system_slot@1", {}, {Ahci("00:12.0", 1)}},
        Node{"pcie_slot@1", {Str("pcie_root", kCardSlotRoot)}, {}},
        Node{"EBX-B03", {}, {Bay("pmp_slot@1", 1, 0), Bay("pmp_slot@2", 1, 1)}},
        Node{"EBX-B08", {}, {Bay("pmp_slot@1", 1, 0), Bay("pmp_slot@2", 1, 1)}},
        Node{"M2CARD-C",
             {},
             {Node{"m2_card@1", {}, {Node{"ahci", {Str("pcie_postfix", "0000:01:00.0,0000:02:01.0,0000:03:00.0"),
                                                   Cells("ata_port", {0})}, {}}}},
              Node{"m2_card@2", {}, {Node{"ahci", {Str("pcie_postfix", "0000:01:00.0,0000:02:02.0,0000:03:00.0"),
                                                   Cells("ata_port", {0})}, {}}}}}},
    };
}

// A disk with its block info under a controller directory of its own.

// The PCIe switch of a card: its identity and a configuration space whose
// word at 0x420 carries field in bits 7 to 10.
void Switch(sandbox::Appliance &a, const std::string &dir, const char *vendor, const char *device,
            const char *subVendor, const char *subDevice, uint32_t field, size_t configSize = 4096)
{
    // Arguments are the identity strings, the value for bits 7 to 10 and the length of the config
    // file. The default of 4096 covers the word at 0x420.
    a.makeDir(dir);
    a.writeFile(dir + "/vendor", std::string(vendor) + "\n");
    a.writeFile(dir + "/device", std::string(device) + "\n");
    // Only identities that carry a subsystem pair get these files. Row 0 and row 1 cases pass null
    // and have none.
    if (subVendor != nullptr) {
        a.writeFile(dir + "/subsystem_vendor", std::string(subVendor) + "\n");
        a.writeFile(dir + "/subsystem_device", std::string(subDevice) + "\n");
    }
    // Every byte of the config file is zero except the word written below.
    std::string config(configSize, '\0');
    // Worked value: field 1 gives (1 << 7) | 7 = 0x87, and field 15 gives 0x787. The low three
    // bits are set the same way in every case.
    uint32_t word = (field << 7) | 0x7u;
    // The word goes in only when the file reaches byte 0x423. The "short config" case (0x422
    // bytes) leaves an all-zero file too short to hold the word. That case expects the on-board
    // model and a logged fscanf failure.
    if (configSize >= 0x424) {
        memcpy(&config[0x420], &word, sizeof(word));
    }
    a.writeFile(dir + "/config", config);
}

void PrintRecord(const char *device)
{
    SataSlot slot;
    // Fills the record with 0x5a bytes first. Any field the getter leaves unset then prints as
    // that pattern instead of a plausible zero.
    memset(&slot, 0x5a, sizeof(slot));
    int rc = VELMSataSlotInfoGet(device, &slot);
    // On failure this prints the index getter and the port check instead. Every failing device in
    // the expected output shows "-1 index -1 kind 0".
    if (rc != 0) {
        printf("%s -1 index %d kind %d\n", device, VELMSataDevIndexGet(device), VELMSataDevPortCheck(device));
        return;
    }
    printf("%s kind %d slot %d port %d phy %d root [%s] index %d\n", device, slot.kind, slot.slotNumber,
           slot.ataPort, slot.phy, slot.ahciPcieRoot, VELMSataDevIndexGet(device));
}

TEST(SataSlots, OneTableOverAMixedTree)
{
    sandbox::Appliance a;
    slottest::WriteModelTree(a, MixedTree());
    Disk(a, "sata1", {{"pciepath", "00:17.0"}, {"ata_port_no", "1"}});
    Disk(a, "sata2", {{"pciepath", "00:17.0"}, {"ata_port_no", "2"}});
    // ATA port 9 does not match the tree's phy-0 bay by port. The disk is placed by root 00:1c.0
    // and phy 0, and its record shows slot 3, port 0 and an empty root.
    Disk(a, "sata3", {{"pciepath", "00:1c.0"}, {"ata_port_no", "9"}, {"phy", "0"}});
    // At the long root this gets no record and index -1, which shows the 31-character root was
    // dropped rather than kept as an empty one.
    Disk(a, "sata4", {{"pciepath", kLongRoot}, {"ata_port_no", "1"}});
    // Path "soc" with port 7 lands on internal_slot@5, the ahci_rtk node that has only an
    // ata_port.
    Disk(a, "sata5", {{"pciepath", "soc"}, {"ata_port_no", "7"}});
    Disk(a, "sata6", {{"pciepath", "00:1f.2"}, {"ata_port_no", "0"}});
    // A port-multiplier disk at the cx4 port, with unique EBX-B03 and pmp_link 1. The expected
    // record is kind 3, slot 2, which is the unit's pmp_slot@2.
    Disk(a, "sata7", {{"pciepath", "00:1f.3"}, {"ata_port_no", "3"}, {"is_velm_pmp", "1"}, {"unique", "EBX-B03"},
                      {"EMID", "1"}, {"pmp_link", "1"}});
    // Same port and link, but unique EBX-B08. The expected record is the cx4 port's kind 2, slot
    // 2, not a bay of that unit.
    Disk(a, "sata8", {{"pciepath", "00:1f.3"}, {"ata_port_no", "3"}, {"is_velm_pmp", "1"}, {"unique", "EBX-B08"},
                      {"EMID", "1"}, {"pmp_link", "1"}});
    // A multiplier disk without unique gets no record. The syslog check expects the unique and
    // slot-information failures for it.
    Disk(a, "sata9", {{"pciepath", "00:1f.3"}, {"ata_port_no", "3"}, {"is_velm_pmp", "1"}, {"EMID", "1"},
                      {"pmp_link", "0"}});
    Disk(a, "sata10", {{"pciepath", "00:12.0"}, {"ata_port_no", "1"}});
    // With is_velm_pmp 0, the disk at the cx4 port takes that port's own kind 2, slot 2 record.
    Disk(a, "sata11", {{"pciepath", "00:1f.3"}, {"ata_port_no", "3"}, {"is_velm_pmp", "0"}});
    // Port 6 matches only internal_slot@6, which has no root, so no record results.
    Disk(a, "sata12", {{"pciepath", "00:09.0"}, {"ata_port_no", "6"}});
    Disk(a, "sata13", {{"pciepath", "00:09.0"}, {"ata_port_no", "1"}, {"phy", "1"}});
    // The card disk sits below the switch of a card of row 2.
    Switch(a, kSwitchDir, "0x1b21", "0x2824", "0x6d2a", "0x2002", 0);
    // Placed in /sys under the switch's port 02:02.0. Its expected record is kind 5, slot 2 and
    // index 1, matching m2_card@2.
    slottest::SysDisk(a, "sata20", slottest::SataDeviceDir(std::string(kSwitchDir) + "/0000:02:02.0/0000:03:00.0", 4),
                      {{"pciepath", kCardDiskPath}, {"ata_port_no", "0"}});
    // In the PCIe slot, but on no card known here.
    Disk(a, "sata21", {{"pciepath", "0000:00:01.0,0000:09:00.0"}, {"ata_port_no", "0"}});
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // The count starts at -1 and the head at null, so the printed 7 and the entries come
            // from the getter.
            SataSlotList list = {-1, nullptr};
            int rc = VELMSataModelSpecGet(&list);
            printf("list %d %d:", rc, list.count);
            // Each node is freed after its next pointer is read. The caller owns and releases the
            // whole list.
            for (SataSlot *s = list.head; s != nullptr;) {
                printf(" %d/%d/%d", s->kind, s->slotNumber, s->protocol);
                SataSlot *next = s->next;
                free(s);
                s = next;
            }
            printf("\n");
            // "/dev/sata2p5" is a partition path and gets sata2's record. nvme0n1 and usb1 are not
            // SATA disks and fail.
            for (const char *d : {"sata1", "/dev/sata2p5", "sata3", "sata4", "sata5", "sata6", "sata7", "sata8",
                                  "sata9", "sata10", "sata11", "sata12", "sata13", "sata20", "sata21", "nvme0n1",
                                  "usb1"}) {
                PrintRecord(d);
            }
            // The -3 sentinels show the locator overwrote both. For sata20 the expected values are
            // slot 1 and index 2.
            int slot = -3;
            int index = -3;
            int rc20 = VELMM2SataDevLocGet("sata20", &slot, &index);
            printf("m2 %d %d %d %d %d\n", VELMSataDevIsM2Card("sata20"), VELMSataDevIsM2Card("sata1"), rc20, slot,
                   index);
            // sata1 is on no card, so the locator returns -1.
            printf("m2 %d\n", VELMM2SataDevLocGet("sata1", &slot, &index));
        },
        &syslog);
    EXPECT_EQ(out,
              "list 0 7: 1/1/0 1/2/0 1/3/3 1/5/1 2/1/0 2/2/0 4/1/0\n"
              "sata1 kind 1 slot 1 port 1 phy 0 root [00:17.0] index 0\n"
              "/dev/sata2p5 kind 1 slot 2 port 2 phy 0 root [00:17.0] index 1\n"
              "sata3 kind 1 slot 3 port 0 phy 0 root [] index 2\n"
              "sata4 -1 index -1 kind 0\n"
              "sata5 kind 1 slot 5 port 7 phy 0 root [] index 4\n"
              "sata6 kind 2 slot 1 port 0 phy 0 root [00:1f.2] index 0\n"
              "sata7 kind 3 slot 2 port 3 phy 0 root [00:1f.3] index 1\n"
              "sata8 kind 2 slot 2 port 3 phy 0 root [00:1f.3] index 1\n"
              "sata9 -1 index -1 kind 0\n"
              "sata10 kind 4 slot 1 port 1 phy 0 root [00:12.0] index 0\n"
              "sata11 kind 2 slot 2 port 3 phy 0 root [00:1f.3] index 1\n"
              "sata12 -1 index -1 kind 0\n"
              "sata13 -1 index -1 kind 0\n"
              "sata20 kind 5 slot 2 port 0 phy 0 root [0000:00:01.0,0000:01:00.0,0000:] index 1\n"
              "sata21 -1 index -1 kind 0\n"
              "nvme0n1 -1 index -1 kind 0\n"
              "usb1 -1 index -1 kind 0\n"
              "m2 1 0 0 1 2\n"
              "m2 -1\n");
    // notLogged returns the messages missing from syslog. kAllLogged means every listed message
    // was logged.
    EXPECT_EQ(notLogged(syslog, {"sata_protocol_table.cpp:", " Fail to get fdt property of pcie_root",
                                 "sata_ebox_slot_info_get.cpp:", " Failed to get unique.\n",
                                 " failed to get block info, sata9", " Failed to get slot informtion of sata9",
                                 " failed to get pci slot index, sata1", "sata_m2_card_slot_info_get.cpp:",
                                 " Do not support this device"}), kAllLogged);
    EXPECT_FALSE(logged(syslog, "/sys/block/nvme0n1"));   // no block info is read for it
}

// Which card a device is on, by the switch above it: per row, per kind of
// name, and for the configuration word field.
struct CardCase {
    // Shown by SCOPED_TRACE so a failure names its case.
    const char *label;
    const char *vendor, *device, *subVendor, *subDevice;
    // Goes into bits 7 to 10 of the config word at 0x420.
    uint32_t field;
    size_t configSize;
    // Expected model id for the sata, nvme and eth device. In the name table, 0 to 3 are the four
    // cards and 4 is ON-BOARD.
    int sata, nvme, eth;
};

TEST(M2Cards, ModelByTheSwitchAboveTheDevice)
{
    // Identity 0x111d/0x806e without a subsystem pair gives row 0 or 1 by field for sata and nvme,
    // but on-board for eth. Fields 2 and 15 give none. The 0x1b21 identity decides by subsystem
    // device: 0x2002 is row 2 for all three, 0x3001 is row 3 for nvme only. The vendor "0x111"
    // does not match "0x111d".
    const std::vector<CardCase> cases = {
        {"row 0", "0x111d", "0x806e", nullptr, nullptr, 0, 4096, 0, 0, 4},
        {"row 1", "0x111d", "0x806e", nullptr, nullptr, 1, 4096, 1, 1, 4},
        {"field 2", "0x111d", "0x806e", nullptr, nullptr, 2, 4096, 4, 4, 4},
        {"field 15", "0x111d", "0x806e", nullptr, nullptr, 15, 4096, 4, 4, 4},
        {"short config", "0x111d", "0x806e", nullptr, nullptr, 0, 0x422, 4, 4, 4},
        {"row 2", "0x1b21", "0x2824", "0x6d2a", "0x2002", 0, 4096, 2, 2, 2},
        {"row 3", "0x1b21", "0x2824", "0x6d2a", "0x3001", 0, 4096, 4, 3, 4},
        {"other sub", "0x1b21", "0x2824", "0x6d2a", "0x3002", 0, 4096, 4, 4, 4},
        {"vendor prefix", "0x111", "0x806e", nullptr, nullptr, 0, 4096, 4, 4, 4},
        {"on board", "0x8086", "0x1234", nullptr, nullptr, 0, 4096, 4, 4, 4},
    };
    for (const CardCase &c : cases) {
        SCOPED_TRACE(c.label);
        sandbox::Appliance a;
        Switch(a, kSwitchDir, c.vendor, c.device, c.subVendor, c.subDevice, c.field, c.configSize);
        const std::string sw = kSwitchDir;
        // The three devices sit below the same switch on different downstream ports: sata under
        // 02:01.0, nvme under 02:02.0, eth under 02:03.0.
        slottest::SysDisk(a, "sata5", slottest::SataDeviceDir(sw + "/0000:02:01.0/0000:03:00.0", 2), {});
        slottest::SysBlock(a, "nvme0n1", sw + "/0000:02:02.0/0000:04:00.0/nvme/nvme0/nvme0n1", "..");
        a.makeDir(sw + "/0000:02:03.0/0000:05:00.0/net/eth2");
        // eth2 is found through /sys/class/net/eth2, a relative link to its net directory whose
        // device link leads back to the PCI function.
        a.symlink("../../../0000:05:00.0", sw + "/0000:02:03.0/0000:05:00.0/net/eth2/device");
        a.makeDir("/sys/class/net");
        a.symlink(slottest::RelativeLink("/sys/class/net", sw + "/0000:02:03.0/0000:05:00.0/net/eth2"),
                  "/sys/class/net/eth2");
        std::vector<std::string> syslog;
        std::string out = runPrinting(
            a,
            [] {
                printf("%d %d %d %d\n", VELMM2AdapterCardModelGet("/dev/sata5p1"),
                       VELMM2AdapterCardModelGet("nvme0n1p2"), VELMM2AdapterCardModelGet("eth2"),
                       VELMM2AdapterCardModelGetByPciPath("/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0"));
            },
            &syslog);
        // The expected model by PCI path is the first of sata, nvme and eth that is not 4. Row 3
        // has sata 4 and nvme 3, so 3; row 0 gives 0; "other sub" gives 4.
        int byPath = c.sata != 4 ? c.sata : (c.nvme != 4 ? c.nvme : (c.eth != 4 ? c.eth : 4));
        EXPECT_EQ(out, std::to_string(c.sata) + " " + std::to_string(c.nvme) + " " + std::to_string(c.eth) + " " +
                           std::to_string(byPath) + "\n");
        // Only the short config file has to log the fscanf failure.
        if (c.configSize < 0x424) {
            EXPECT_EQ(notLogged(syslog, {"m2_adapter_card_match.cpp:", " fscanf failed"}), kAllLogged);
        }
    }
}

TEST(M2Cards, NamesArgumentsAndSysfsWords)
{
    sandbox::Appliance a;
    // The expected results show a match only when the file's first word starts with the given
    // text. "0x111dx" matches "0x111d", the second word "0x9999" does not count, and "0x111dxy" is
    // longer than the word.
    a.writeFile("/tmp/id", "0x111dx 0x9999\n");
    a.writeFile("/tmp/blank", "   \n");
    a.makeDir("/sys/block");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // Ids 0 to 4 have names. -1 and 5 give null, and 5 is logged as a bad parameter.
            for (int id = -1; id <= 5; ++id) {
                const char *name = VELMM2AdapterCardNameGet(id);
                printf("%d %s\n", id, name != nullptr ? name : "none");
            }
            // Null, a non-SATA name and a null path give 5. "/dev/psata1", whose name cannot be
            // parsed, and sata1, with no /sys/block entry, give 4.
            printf("%d %d %d %d %d\n", VELMM2AdapterCardModelGet(nullptr), VELMM2AdapterCardModelGet("usb1"),
                   VELMM2AdapterCardModelGet("/dev/psata1"), VELMM2AdapterCardModelGet("sata1"),
                   VELMM2AdapterCardModelGetByPciPath(nullptr));
            printf("%d %d %d %d %d\n", VELMM2AdapterCardSysfsMatch("/tmp/id", "0x111d"),
                   VELMM2AdapterCardSysfsMatch("/tmp/id", "0x9999"), VELMM2AdapterCardSysfsMatch("/tmp/id", "0x111dxy"),
                   VELMM2AdapterCardSysfsMatch("/tmp/blank", ""), VELMM2AdapterCardSysfsMatch("/tmp/none", ""));
            // A null device matches no table entry, and a null device is no M.2 card; both give 0.
            printf("%d %d\n", VELMM2AdapterCardMatch(nullptr, &M2CardIdTable[0]), VELMSataDevIsM2Card(nullptr));
        },
        &syslog);
    EXPECT_EQ(out,
              "-1 none\n"
              "0 M2CARD-A\n"
              "1 M2CARD-B\n"
              "2 M2CARD-C\n"
              "3 M2CARD-D\n"
              "4 ON-BOARD\n"
              "5 none\n"
              "5 5 4 4 5\n"
              "1 0 0 0 0\n"
              "0 0\n");
    EXPECT_EQ(notLogged(syslog, {" Bad Parameter m2cModelID: 5", " Failed to parse device name from psata1",
                                 " Fail to get real path of /sys/block/sata1", " Bad Parameters"}), kAllLogged);
}

}  // namespace
