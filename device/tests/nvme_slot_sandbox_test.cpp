// NVMe slot records over a model device tree with U.2 bays, built-in M.2
// slots and an adapter card in a PCIe slot, in the sandbox appliance.
#include "velm.h"

#include "sandbox_print.h"
#include "slot_fixture.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sandbox::logged;
using sandbox::runPrinting;
using slottest::Node;
using slottest::Str;

// These two roots sit either side of the 31-character limit. nvme3n1's record keeps the
// 30-character root whole. The 31-character root makes the pcie_root read fail, so bay 4 drops out
// of the list.
constexpr char kRoot30[] = "0000:00:1a.0,0000:10:00.0,0000";    // 30 characters
constexpr char kRoot31[] = "0000:00:1b.0,0000:11:00.0,0000:";   // 31 characters
// Root of the PCIe slot that holds the adapter card. Devices under it report pcie_slot@3's number,
// 3, as their first location value.
constexpr char kNVMeCardSlotRoot[] = "0000:00:03.0";
// The card's switch function below the slot root; CardSwitch gives it its id files.
constexpr char kNVMeSwitchDir[] = "/sys/devices/pci0000:00/0000:00:03.0/0000:01:00.0";
constexpr char kPosition1[] = "0000:01:00.0,0000:02:01.0,0000:04:00.0";
// 40 characters; only its first 31 occur in the device's path.
constexpr char kPosition2[] = "0000:01:00.0,0000:02:02.0,0000:05:00.0:x";

// A U.2 bay node. "nvme2" on internal_slot@2 keeps that bay out of the list, while "nvme" bays 1
// and 3 stay in it.
Node Bay(const std::string &name, const std::string &protocol, const std::string &root, const std::string &port)
{
    return Node{name, {Str("protocol_type", protocol), Str("pcie_root", root), Str("port_type", port)}, {}};
}

// A built-in M.2 slot node: only a root and a port type. The expected output shows "nvme_slot@0x3"
// numbered 3.
Node M2Slot(const std::string &name, const std::string &root, const std::string &port)
{
    return Node{name, {Str("pcie_root", root), Str("port_type", port)}, {}};
}

// A card's NVMe node. Its pcie_postfix is the path below the card slot's root, and records keep at
// most its first 31 characters.
Node CardNvme(const std::string &postfix, const std::string &port)
{
    return Node{"nvme", {Str("pcie_postfix", postfix), Str("port_type", port)}, {}};
}

std::vector<Node> NVMeTree()
{
    return {
        // A SATA bay: no "protocol_type" at all.
        Node{"internal_slot@9", {}, {Node{"ahci", {Str("pcie_root", "00:17.0")}, {}}}},
        Bay("internal_slot@1", "nvme", "0000:00:01.1", "internal"),
        Bay("internal_slot@2", "nvme2", "0000:00:01.2", "internal"),
        Bay("internal_slot@3", "nvme", kRoot30, "ssdcache"),
        Bay("internal_slot@4", "nvme", kRoot31, "internal"),
        M2Slot("nvme_slot@0x3", "0000:00:1d.0", "invalid"),
        M2Slot("nvme_slot@1", "0000:00:1c.0", "SSDCACHE"),
        Node{"pcie_slot@3", {Str("pcie_root", kNVMeCardSlotRoot)}, {}},
        // Another card's node first: its positions would hold the card's
        // devices under other numbers.
        Node{"M2CARD-C", {}, {Node{"m2_card@7", {}, {CardNvme(kPosition1, "internal")}}}},
        Node{"M2CARD-D",
             {},
             {Node{"m2_card@1", {}, {CardNvme(kPosition1, "ssdcache"), Node{"ahci", {}, {}}}},
              Node{"m2_card@2", {}, {CardNvme(kPosition2, "internal")}}}},
    };
}

// An NVMe namespace below the controller directory ctrlDir (a PCI
// function), with its block info in the controller's "device" directory.
void Namespace(sandbox::Appliance &a, const std::string &name, const std::string &ctrlDir,
               const sandbox::KeyValues &info)
{
    // find('n', 4) skips the 'n' of "nvme", so "nvme0n1" yields controller "nvme0" and "nvme12n1"
    // would yield "nvme12".
    std::string ctrl = name.substr(0, name.find('n', 4));
    std::string nvmeDir = ctrlDir + "/nvme/" + ctrl;
    slottest::SysBlock(a, name, nvmeDir + "/" + name, "..");
    a.keyValueFile(nvmeDir + "/velm_block_info", info);
}

// The card's PCIe switch, of the card without a configuration word test.
void CardSwitch(sandbox::Appliance &a)
{
    const std::string dir = kNVMeSwitchDir;
    a.makeDir(dir);
    a.writeFile(dir + "/vendor", "0x1b21\n");
    a.writeFile(dir + "/device", "0x2824\n");
    a.writeFile(dir + "/subsystem_vendor", "0x6d2a\n");
    a.writeFile(dir + "/subsystem_device", "0x3001\n");
    a.writeFile(dir + "/config", std::string(4096, '\0'));
}

void NVMeAppliance(sandbox::Appliance &a)
{
    slottest::WriteModelTree(a, NVMeTree());
    // The support switch must be "yes", or no name counts as NVMe.
    a.systemInfo({{"supportnvme", "yes"}});
    const std::string pci = "/sys/devices/pci0000:00/";
    Namespace(a, "nvme0n1", pci + "0000:00:01.1/0000:0a:00.0", {{"pciepath", "0000:00:01.1,0000:0a:00.0"}});
    Namespace(a, "nvme2n1", pci + "0000:00:01.2/0000:0b:00.0", {{"pciepath", "0000:00:01.2,0000:0b:00.0"}});
    Namespace(a, "nvme3n1", pci + "0000:00:1a.0/0000:0c:00.0",
              {{"pciepath", std::string(kRoot30) + ":0c:00.0"}});
    Namespace(a, "nvme4n1", pci + "0000:00:1b.0/0000:0d:00.0",
              {{"pciepath", std::string(kRoot31) + "0d:00.0"}});
    Namespace(a, "nvme5n1", pci + "0000:00:1d.0/0000:0e:00.0", {{"pciepath", "0000:00:1d.0,0000:0e:00.0"}});
    Namespace(a, "nvme6n1", pci + "0000:00:1c.0/0000:0f:00.0", {{"pciepath", "0000:00:1c.0,0000:0f:00.0"}});
    // No pciepath, so nvme8n1 gets no slot record ("Failed to get slot informtion of nvme8n1").
    // Its list call still returns the two M.2 slots.
    Namespace(a, "nvme8n1", pci + "0000:00:1c.4/0000:1f:00.0", {{"serial", "none"}});
    // In the PCIe slot, on no card known here.
    Namespace(a, "nvme9n1", pci + "0000:00:03.0/0000:07:00.0/0000:08:00.0",
              {{"pciepath", std::string(kNVMeCardSlotRoot) + ",0000:07:00.0,0000:08:00.0"}});
    CardSwitch(a);
    const std::string sw = kNVMeSwitchDir;
    // nvme1n1 sits at kPosition1 under the card slot's root, the first card position.
    Namespace(a, "nvme1n1", sw + "/0000:02:01.0/0000:04:00.0",
              {{"pciepath", std::string(kNVMeCardSlotRoot) + "," + kPosition1}});
    // nvme7n1's path is kPosition2 without its ":x". The match works because only the first 31
    // characters take part.
    Namespace(a, "nvme7n1", sw + "/0000:02:02.0/0000:05:00.0",
              {{"pciepath", std::string(kNVMeCardSlotRoot) + ",0000:01:00.0,0000:02:02.0,0000:05:00.0"}});
}

void PrintList(const char *device)
{
    // count starts at -1 to show whether the call writes it. For nvme9n1 it prints "-1 0", so the
    // count becomes 0 even when the call fails.
    NVMeSlotList list = {-1, nullptr};
    int rc = VELMNVMeModelSpecGet(&list, device);
    printf("  list %d %d:", rc, list.count);
    // The records are released with free while walking, so the caller owns them; next is read
    // before each free.
    for (NVMeSlot *s = list.head; s != nullptr;) {
        printf(" %d/%d/%d/[%s]", s->kind, s->slotNumber, s->portType, s->pciePath);
        NVMeSlot *next = s->next;
        free(s);
        s = next;
    }
    printf("\n");
}

void PrintDevice(const char *device)
{
    NVMeSlot slot;
    // The 0x5a fill exposes any field the call leaves unwritten.
    memset(&slot, 0x5a, sizeof(slot));
    int rc = VELMNVMeSlotInfoGet(device, &slot);
    // -7 marks outputs that the location call leaves alone.
    int pcieSlot = -7;
    int index = -7;
    int loc = VELMNVMeDevLocGet(device, &pcieSlot, &index);
    printf("%s info %d", device, rc);
    if (rc == 0) {
        printf(" kind %d number %d [%s] next %s", slot.kind, slot.slotNumber, slot.pciePath,
               slot.next == nullptr ? "null" : "set");
    }
    printf(" loc %d", loc);
    if (loc == 0) {
        printf(" %d %d", pcieSlot, index);
    }
    // port is the parsed port type, 0 when there is none. u2 tells whether the device sits in a
    // U.2 bay, and bay is the internal-slot check.
    printf(" port %d u2 %d bay %d\n", VELMNVMeDevPortCheck(device), VELMNVMeDevIsU2Slot(device),
           VELMNVMeIsInternalSlot(device));
}

TEST(NVMeSlots, EveryKindOfPlace)
{
    sandbox::Appliance a;
    NVMeAppliance(a);
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // The /dev/ prefixes and partition suffixes check that every lookup strips them. The
            // list is fetched for the stripped name from VELMNVMeDevNameGet.
            for (const char *d : {"nvme0n1", "nvme2n1", "nvme3n1", "nvme4n1", "nvme5n1", "/dev/nvme6n1p1", "nvme1n1",
                                  "/dev/nvme7n1p2", "nvme8n1", "nvme9n1"}) {
                PrintDevice(d);
                char name[64];
                if (VELMNVMeDevNameGet(d, name, sizeof(name)) == 0) {
                    PrintList(name);
                }
            }
        },
        &syslog);
    // Kind 3 is a bay, 2 an M.2 slot and 1 a card position. For a bay, loc gives -1 and the bay
    // number; for an M.2 slot, 0 and the slot number; for a card, the slot number 3 and the card
    // position. nvme9n1 sits in the PCIe slot on no known card, so it gets no record and its list
    // fails.
    EXPECT_EQ(out,
              "nvme0n1 info 0 kind 3 number 1 [0000:00:01.1] next null loc 0 -1 1 port 2 u2 1 bay 1\n"
              "  list 0 2: 3/1/2/[0000:00:01.1] 3/3/3/[0000:00:1a.0,0000:10:00.0,0000]\n"
              "nvme2n1 info -1 loc -1 port 0 u2 0 bay 1\n"
              "  list 0 2: 3/1/2/[0000:00:01.1] 3/3/3/[0000:00:1a.0,0000:10:00.0,0000]\n"
              "nvme3n1 info 0 kind 3 number 3 [0000:00:1a.0,0000:10:00.0,0000] next null loc 0 -1 3 port 3 u2 1 "
              "bay 1\n"
              "  list 0 2: 3/1/2/[0000:00:01.1] 3/3/3/[0000:00:1a.0,0000:10:00.0,0000]\n"
              "nvme4n1 info -1 loc -1 port 0 u2 0 bay 1\n"
              "  list 0 2: 3/1/2/[0000:00:01.1] 3/3/3/[0000:00:1a.0,0000:10:00.0,0000]\n"
              "nvme5n1 info 0 kind 2 number 3 [0000:00:1d.0] next null loc 0 0 3 port 1 u2 0 bay 0\n"
              "  list 0 2: 2/3/1/[0000:00:1d.0] 2/1/0/[0000:00:1c.0]\n"
              "/dev/nvme6n1p1 info 0 kind 2 number 1 [0000:00:1c.0] next null loc 0 0 1 port 0 u2 0 bay 0\n"
              "  list 0 2: 2/3/1/[0000:00:1d.0] 2/1/0/[0000:00:1c.0]\n"
              "nvme1n1 info 0 kind 1 number 1 [0000:01:00.0,0000:02:01.0,0000:] next null loc 0 3 1 port 3 u2 0 "
              "bay 0\n"
              "  list 0 2: 1/1/3/[0000:01:00.0,0000:02:01.0,0000:] 1/2/2/[0000:01:00.0,0000:02:02.0,0000:]\n"
              "/dev/nvme7n1p2 info 0 kind 1 number 2 [0000:01:00.0,0000:02:02.0,0000:] next null loc 0 3 2 port 2 "
              "u2 0 bay 0\n"
              "  list 0 2: 1/1/3/[0000:01:00.0,0000:02:01.0,0000:] 1/2/2/[0000:01:00.0,0000:02:02.0,0000:]\n"
              "nvme8n1 info -1 loc -1 port 0 u2 0 bay 0\n"
              "  list 0 2: 2/3/1/[0000:00:1d.0] 2/1/0/[0000:00:1c.0]\n"
              "nvme9n1 info -1 loc -1 port 0 u2 0 bay 0\n"
              "  list -1 0:\n");
    // notLogged returns the texts that no syslog line holds, so a failure names exactly the
    // missing ones.
    EXPECT_EQ(notLogged(syslog, {"nvme_is_internal_slot.cpp:", " Fail to get fdt property of protocol_type",
                                 "nvme_model_spec_get.cpp:",
                                 " Fail to get fdt property of pcie_root",   // the 31-character root
                                 " Failed to find slot info", " Failed to get block info",
                                 " Failed to get slot informtion of nvme8n1",
                                 " Failed to get slot informtion of nvme2n1", "nvme_m2_card_slot_spec_get.cpp:",
                                 " Do not support this device", " Failed to get model specification"}),
              kAllLogged);
}

// One VELMNVMeDevNameGet call: the path, the buffer size, the expected return code and the
// expected name.
struct NameCase {
    const char *path;
    int size;
    int rc;
    const char *name;
};

TEST(NVMeSlots, DeviceNamesAndTheSupportSwitch)
{
    sandbox::Appliance a;
    a.systemInfo({{"supportnvme", "yes"}});
    a.makeDir("/sys/block");
    // The buffer must be longer than the whole path. "/dev/nvme0n1p3" has 14 characters, so size
    // 15 succeeds and 14 fails.
    const std::vector<NameCase> cases = {
        {"nvme0n1", 32, 0, "nvme0n1"},
        {"/dev/nvme0n1", 32, 0, "nvme0n1"},
        {"nvme0n1p2", 32, 0, "nvme0n1"},
        {"/dev/nvme0n1p3", 15, 0, "nvme0n1"},
        {"/dev/nvme0n1p3", 14, -1, ""},   // one short of the whole path
        {"/dev/nvme0n1p3", 8, -1, ""},    // the name would fit, the path does not
        {"/dev/nvme12n1p11", 64, 0, "nvme12n1"},
        {"/dev/p2", 32, -1, ""},
        {"/devnvme0n1", 32, 0, "/devnvme0n1"},   // no "/dev/" to take off
        {"nvme0n1", 0, -1, ""},
        {nullptr, 32, -1, ""},
    };
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [&cases] {
            for (const NameCase &c : cases) {
                char name[64];
                strcpy(name, "");
                int rc = VELMNVMeDevNameGet(c.path, name, c.size);
                printf("%s %d %d [%s]\n", c.path != nullptr ? c.path : "null", c.size, rc, rc == 0 ? name : "");
            }
            printf("support %d %d %d %d\n", VELMNVMeCheckSupportNVMeSSD("nvme0n1"),
                   VELMNVMeCheckSupportNVMeSSD("/dev/nvme1n1p1"), VELMNVMeCheckSupportNVMeSSD("sata1"),
                   VELMNVMeCheckSupportNVMeSSD(nullptr));
            // Port types match exactly and case-sensitively: invalid 1, internal 2, ssdcache 3,
            // and anything else 0. That is why the M.2 slot marked "SSDCACHE" reports port 0.
            printf("types %d %d %d %d %d %d\n", VELMNVMePortTypeParse("invalid"), VELMNVMePortTypeParse("internal"),
                   VELMNVMePortTypeParse("ssdcache"), VELMNVMePortTypeParse("SSDCACHE"),
                   VELMNVMePortTypeParse("ssdcache "), VELMNVMePortTypeParse(""));
            NVMeSlot slot;
            int s;
            // Each null argument makes the call return -1, except the internal-slot check, which
            // returns 0.
            printf("args %d %d %d %d %d\n", VELMNVMeSlotInfoGet(nullptr, &slot), VELMNVMeSlotInfoGet("nvme0n1", nullptr),
                   VELMNVMeDevLocGet("nvme0n1", &s, nullptr), VELMNVMeModelSpecGet(nullptr, "nvme0n1"),
                   VELMNVMeIsInternalSlot(nullptr));
        },
        &syslog);
    std::string expected;
    for (const NameCase &c : cases) {
        expected += std::string(c.path != nullptr ? c.path : "null") + " " + std::to_string(c.size) + " " +
                    std::to_string(c.rc) + " [" + c.name + "]\n";
    }
    EXPECT_EQ(out, expected + "support 1 1 0 0\ntypes 1 2 3 0 0 0\nargs -1 -1 -1 -1 0\n");
    EXPECT_EQ(notLogged(syslog, {"nvme_dev_name_get.cpp:", " cbDevName should be longer than string length of szPath",
                                 " Failed to parse device name from p2", " Incorrect parameter",
                                 " Bad paramter"}), kAllLogged);

    // With the switch off no name is an NVMe name.
    a.systemInfo({{"supportnvme", "no"}});
    // The same appliance is run again after its system info changed. Both names that counted as
    // NVMe before now give 0.
    out = runPrinting(a, [] {
        printf("%d %d\n", VELMNVMeCheckSupportNVMeSSD("nvme0n1"), VELMNVMeCheckSupportNVMeSSD("/dev/nvme1n1p1"));
    });
    EXPECT_EQ(out, "0 0\n");
}

// Without a readable tree nothing has a record.
TEST(NVMeSlots, NoTree)
{
    sandbox::Appliance a;
    NVMeAppliance(a);
    // Removing the model tree leaves every lookup without data, so even nvme0n1 loses its record,
    // location, port and bay.
    a.remove("/var/run/model.dtb");
    std::string out = runPrinting(a, [] {
        PrintDevice("nvme0n1");
        PrintDevice("nvme1n1");
    });
    EXPECT_EQ(out, "nvme0n1 info -1 loc -1 port 0 u2 0 bay 0\nnvme1n1 info -1 loc -1 port 0 u2 0 bay 0\n");
}

}  // namespace
