// Disks by port, disks hidden on adapter cards that may not carry them, the
// host's card digest and the disk action lookup, over one model device tree
// and /sys in the sandbox appliance.
#include "velm.h"

#include "sandbox_print.h"
#include "slot_fixture.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::logged;
using sandbox::runPrinting;
using slottest::Cells;
using slottest::Ahci;
using slottest::Node;
using slottest::Str;

// These are the PCI hops below a card's slot root: SATA goes through 01:00.0, 02:02.0 and 03:00.0,
// and NVMe through 01:00.0, 02:01.0 and 04:00.0. Layout builds sysfs with the same hops, and a
// card disk's pciepath is the root, a comma, then this postfix.
constexpr char kSataPostfix[] = "0000:01:00.0,0000:02:02.0,0000:03:00.0";
constexpr char kNvmePostfix[] = "0000:01:00.0,0000:02:01.0,0000:04:00.0";
// pcie_slot@(i + 1) has root kSlotRoots[i], and card i sits on that root. Both arrays share the
// index i from 0 to 3.
const char *const kSlotRoots[] = {"0000:00:01.0", "0000:00:02.0", "0000:00:03.0", "0000:00:04.0"};
const char *const kCards[] = {"M2CARD-A", "M2CARD-B", "M2CARD-C", "M2CARD-D"};


// Each card node has two M.2 positions: @1 holds AHCI at ata_port 0 with the SATA postfix, and @2
// holds an internal NVMe device with the NVMe postfix.
Node Card(const char *name)
{
    return Node{name,
                {},
                {Node{"m2_card@1", {}, {Node{"ahci", {Str("pcie_postfix", kSataPostfix), Cells("ata_port", {0})}, {}}}},
                 Node{"m2_card@2", {}, {Node{"nvme", {Str("pcie_postfix", kNvmePostfix), Str("port_type", "internal")}, {}}}}}};
}

std::vector<Node> Tree()
{
    // The tree has bays 1-3 on AHCI 00:17.0 at ports 1-3, an internal NVMe slot at 00:1b.0, eSATA
    // at 00:1f.2 port 0, and the system slot at 00:12.0 port 1. Two built-in NVMe slots follow:
    // 00:1c.0 internal and 00:1d.0 ssdcache.
    std::vector<Node> t = {
        Node{"internal_slot@1", {}, {Ahci("00:17.0", 1)}},
        Node{"internal_slot@2", {}, {Ahci("00:17.0", 2)}},
        Node{"internal_slot@3", {}, {Ahci("00:17.0", 3)}},
        Node{"internal_slot@5", {Str("protocol_type", "nvme"), Str("pcie_root", "0000:00:1b.0"),
                                  Str("port_type", "internal")}, {}},
        Node{"esata_port@1", {}, {Ahci("00:1f.2", 0)}},
        Node{"system_slot@1", {}, {Ahci("00:12.0", 1)}},
        Node{"nvme_slot@1", {Str("pcie_root", "0000:00:1c.0"), Str("port_type", "internal")}, {}},
        Node{"nvme_slot@2", {Str("pcie_root", "0000:00:1d.0"), Str("port_type", "ssdcache")}, {}},
    };
    for (int i = 0; i < 4; ++i) {
        t.push_back(Node{"pcie_slot@" + std::to_string(i + 1), {Str("pcie_root", kSlotRoots[i])}, {}});
    }
    for (const char *c : kCards) {
        t.push_back(Card(c));
    }
    return t;
}

// Besides the sysfs entry, the disk gets model and vendor files with newlines and an empty
// /dev/<name>, so opening the device path succeeds. IdentifyIoctl relies on that path.
void SataDisk(sandbox::Appliance &a, const std::string &name, const std::string &dir, const sandbox::KeyValues &info,
              const std::string &model, const std::string &vendor)
{
    slottest::SysDisk(a, name, dir, info);
    a.writeFile(dir + "/model", model + "\n");
    a.writeFile(dir + "/vendor", vendor + "\n");
    a.writeFile("/dev/" + name, "");
}

void Namespace(sandbox::Appliance &a, const std::string &name, const std::string &ctrlDir, const std::string &path)
{
    // The controller name is cut at the first 'n' from index 4 on, which skips the one in "nvme".
    // "nvme20n1" becomes "nvme20" and "nvme0n1" becomes "nvme0".
    std::string ctrl = name.substr(0, name.find('n', 4));
    std::string nvmeDir = ctrlDir + "/nvme/" + ctrl;
    slottest::SysBlock(a, name, nvmeDir + "/" + name, "..");
    // The controller's velm_block_info records the pciepath the port checks compare against the
    // tree.
    a.keyValueFile(nvmeDir + "/velm_block_info", {{"pciepath", path}});
}

// Card i's switch: rows 0 and 1 by the configuration word, 2 and 3 by
// their subsystem ids.
void CardSwitch(sandbox::Appliance &a, int i)
{
    // The switch sits at 01:00.0 directly below the card's slot root. Only cards 2 and 3 get
    // subsystem ids, and those differ only in subsystem_device.
    std::string dir = std::string("/sys/devices/pci0000:00/") + kSlotRoots[i] + "/0000:01:00.0";
    a.makeDir(dir);
    bool word = i < 2;
    a.writeFile(dir + "/vendor", word ? "0x111d\n" : "0x1b21\n");
    a.writeFile(dir + "/device", word ? "0x806e\n" : "0x2824\n");
    if (!word) {
        a.writeFile(dir + "/subsystem_vendor", "0x6d2a\n");
        a.writeFile(dir + "/subsystem_device", i == 2 ? "0x2002\n" : "0x3001\n");
    }
    std::string config(4096, '\0');
    // For cards 0 and 1 the card index is shifted up by 7 and or-ed with 7: card 1 gives 0x87,
    // card 0 gives 0x7. Cards 2 and 3 store 0x7. The word goes at offset 0x420 of a zeroed
    // 4096-byte config, in host byte order.
    uint32_t value = (static_cast<uint32_t>(word ? i : 0) << 7) | 0x7u;
    memcpy(&config[0x420], &value, sizeof(value));
    a.writeFile(dir + "/config", config);
}

// Bays 1-3, the system slot, the eSATA port, a U.2 bay, two built-in M.2
// slots, and per card a SATA disk sata2N and an NVMe device nvme2Nn1 where
// the card takes them (card 3 has no SATA position that it can reach).
void Layout(sandbox::Appliance &a)
{
    slottest::WriteModelTree(a, Tree());
    a.systemInfo({{"supportnvme", "yes"}});
    // The digest tests show that only the part of the hardware version before "-" counts as the
    // host key, here "HOST1".
    a.kernelEntry("velm_hw_version", "HOST1-j42\n");
    // Build 1500 is what the action file's version ranges are checked against: "1000-2000" matches
    // and "2000-$" does not.
    a.systemVersion({{"buildnumber", "1500"}});
    const std::string pci = "/sys/devices/pci0000:00/";
    for (int n = 1; n <= 3; ++n) {
        // Only bay 2 carries a "WDC" model. The action lookup tells sata2 apart from sata1 by this
        // model, its firmware and its vendor.
        SataDisk(a, "sata" + std::to_string(n), slottest::SataDeviceDir(pci + "ctl-bay", n),
                 {{"pciepath", "00:17.0"}, {"ata_port_no", std::to_string(n)}}, n == 2 ? "WDC VLM-HD4T" : "VLM-HD8T",
                 "ATA");
    }
    SataDisk(a, "sata6", slottest::SataDeviceDir(pci + "ctl-esata", 6), {{"pciepath", "00:1f.2"}, {"ata_port_no", "0"}},
             "VLM-HD8T", "ATA");
    // The system slot's disk is sata10, under controller directory number 7.
    SataDisk(a, "sata10", slottest::SataDeviceDir(pci + "ctl-sys", 7), {{"pciepath", "00:12.0"}, {"ata_port_no", "1"}},
             "SYS-SSD", "ATA");
    Namespace(a, "nvme0n1", pci + "0000:00:1b.0/0000:0a:00.0", "0000:00:1b.0,0000:0a:00.0");
    Namespace(a, "nvme1n1", pci + "0000:00:1c.0/0000:0b:00.0", "0000:00:1c.0,0000:0b:00.0");
    Namespace(a, "nvme2n1", pci + "0000:00:1d.0/0000:0c:00.0", "0000:00:1d.0,0000:0c:00.0");
    for (int i = 0; i < 4; ++i) {
        CardSwitch(a, i);
        std::string sw = std::string("/sys/devices/pci0000:00/") + kSlotRoots[i] + "/0000:01:00.0";
        if (i != 3) {
            // Card SATA disks use directory number 4 + i, so they never collide with the bay
            // numbers 1-3.
            SataDisk(a, "sata2" + std::to_string(i), slottest::SataDeviceDir(sw + "/0000:02:02.0/0000:03:00.0", 4 + i),
                     {{"pciepath", std::string(kSlotRoots[i]) + "," + kSataPostfix}, {"ata_port_no", "0"}},
                     "CARD-SSD-" + std::to_string(i), "ATA");
        }
        // Every card, card 3 included, gets an NVMe namespace named nvme2<i>n1.
        Namespace(a, "nvme2" + std::to_string(i) + "n1", sw + "/0000:02:01.0/0000:04:00.0",
                  std::string(kSlotRoots[i]) + "," + kNvmePostfix);
    }
}

// Card 0 may carry SATA, not NVMe; card 1 the reverse ("YES"); card 2
// neither named for this host; card 3 names another host only.
const char kShippedCards[] =
    "[M2CARD-A_sup_sata]\nHOST1=yes\nHOST2=no\n"
    "[M2CARD-A_sup_nvme]\nHOST1=no\n"
    "[M2CARD-B_sup_sata]\nHOST1=no\n"
    "[M2CARD-B_sup_nvme]\nHOST1=YES\n"
    "[M2CARD-C_sup_sata]\nHOST1=no\n"
    "[M2CARD-C_sup_nvme]\nHOST1=no\n"
    "[M2CARD-D_sup_nvme]\nHOST2=yes\n";

const char *const kDeviceNames[] = {"sata1", "sata6", "sata10", "nvme0n1", "nvme1n1", "nvme2n1", "sata20",
                                "nvme20n1", "sata21", "nvme21n1", "sata22", "nvme22n1", "nvme23n1"};

// Each row gives the name, the validity, the port type and the V2 port type. With the shipped
// file, a blocked device shows validity 0 and port 10, while V2 keeps its type (7 for card SATA, 1
// for card NVMe).
std::string PortTable()
{
    std::string out;
    char line[128];
    for (const char *d : kDeviceNames) {
        snprintf(line, sizeof(line), "%s %d %d %d\n", d, VELMDiskCheckValid(d), VELMExternalDiskPortCheck(d),
                 VELMExternalDiskPortCheckV2(d));
        out += line;
    }
    return out;
}

// The label and rc come first, then each item in list order.
void PrintList(const char *label, int rc, SzList *list)
{
    printf("%s %d:", label, rc);
    for (int i = 0; i < list->nItem; ++i) {
        printf(" %s", QARNCSzListGet(list, i));
    }
    printf("\n");
}

TEST(DiskPorts, CardDisksAreBlockedOnlyWhereTheConfigurationForbidsThem)
{
    sandbox::Appliance a;
    Layout(a);
    // Without a shipped configuration nothing is blocked.
    std::string open = runPrinting(a, [] { printf("%s", PortTable().c_str()); });
    EXPECT_EQ(open,
              "sata1 1 1 1\nsata6 1 2 2\nsata10 1 11 11\nnvme0n1 1 1 1\nnvme1n1 1 1 1\nnvme2n1 1 7 7\n"
              "sata20 -1 7 7\nnvme20n1 -1 1 1\nsata21 -1 7 7\nnvme21n1 -1 1 1\nsata22 -1 7 7\nnvme22n1 -1 1 1\n"
              "nvme23n1 -1 1 1\n");
    // No digest is written when there is nothing to condense.
    EXPECT_FALSE(a.exists("/run/adapter_cards.conf"));

    a.writeFile("/usr/velm/etc.defaults/adapter_cards.conf", kShippedCards);
    std::vector<std::string> syslog;
    std::string blocked = runPrinting(a, [] { printf("%s", PortTable().c_str()); }, &syslog);
    // sata20 passes because card A allows SATA, and nvme21n1 passes because card B allows NVMe
    // with "YES". Card A's NVMe, card B's SATA, both of card C's devices and card D's NVMe, which
    // names only HOST2, are blocked.
    EXPECT_EQ(blocked,
              "sata1 1 1 1\nsata6 1 2 2\nsata10 1 11 11\nnvme0n1 1 1 1\nnvme1n1 1 1 1\nnvme2n1 1 7 7\n"
              "sata20 1 7 7\nnvme20n1 0 10 1\nsata21 0 10 7\nnvme21n1 1 1 1\nsata22 0 10 7\nnvme22n1 0 10 1\n"
              "nvme23n1 0 10 1\n");
    EXPECT_TRUE(logged(syslog, " The device nvme20n1 is blocked"));
    std::string digest = a.readFile("/run/adapter_cards.conf");
    // The digest records card D's NVMe as "no" for this host and keeps card B's value as written,
    // in upper case.
    EXPECT_NE(digest.find("M2CARD-D_sup_nvme=no\n"), std::string::npos) << digest;
    EXPECT_NE(digest.find("M2CARD-B_sup_nvme=YES\n"), std::string::npos) << digest;

    // Listings leave the blocked devices out.
    std::string lists = runPrinting(a, [] {
        SzList *l = QARNCSzListAlloc(512);
        // The patterns would match sata2 and sata20-22, and nvme2n1 with nvme20n1-nvme23n1. The
        // expected result drops every blocked one.
        const char *patterns[] = {"/sys/block/sata2*", "/sys/block/nvme2*n*"};
        SzList *p = QARNCSzListAlloc(512);
        for (const char *s : patterns) {
            QARNCSzListPush(&p, s);
        }
        int rc = VELMDiskPathGlobAndPortCheck(p, nullptr, 0, &l);
        // Sorting makes the comparison independent of glob order.
        QARNCSzListSort(l, SzListSorted);
        PrintList("glob", rc, l);
        QARNCSzListClear(l);
        // The internal listing has the bays, the internal NVMe slots and card B's allowed internal
        // NVMe device. It leaves out the ssdcache slot (nvme2n1), eSATA and the system slot.
        PrintList("internal", VELMExternalDiskPortEnum(DiskPortInternal, &l), l);
        int container = 0;
        // The blocked sata21 has no container and returns -1; sata20 returns 0.
        printf("container %d %d\n", VELMDiskContainerGet("/dev/sata21", &container), VELMDiskContainerGet("/dev/sata20", &container));
        QARNCSzListFree(p);
        QARNCSzListFree(l);
    });
    EXPECT_EQ(lists,
              "glob 0: nvme21n1 nvme2n1 sata2 sata20\n"
              "internal 0: nvme0n1 nvme1n1 nvme21n1 sata1 sata2 sata3\n"
              "container -1 0\n");
}

struct DigestCase {
    const char *label;
    const char *version;     // the kernel's hardware version
    const char *shipped;     // "" for no shipped file
    const char *card, *kind;
    int expected;
    // nullptr skips the check, and "" is compared as an empty list of lines.
    const char *digest;      // what the digest holds afterwards, "" none
};

// The digest's lines in byte order (the file keeps the hash's order).
std::vector<std::string> SortedLines(const std::string &text)
{
    // The text is split at each '\n', and a last line without one is still kept. A trailing
    // newline adds no empty entry because start then equals the size.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(DiskPorts, HostDigestOfTheShippedConfiguration)
{
    // HOST10 and HOST appear next to HOST1 to prove that keys match exactly, not by prefix. "  no
    // " checks that blanks are trimmed, and card B's section lacks this host's key.
    const char ship[] = "[M2CARD-A_sup_sata]\nHOST1=YES\nHOST10=no\nHOST=no\n[M2CARD-A_sup_nvme]\nHOST1=  no  \n"
                        "[M2CARD-B_sup_nvme]\nOTHER=yes\n";
    // The first case shows the whole digest. A missing host key becomes "no" (answer 0), and a
    // missing section answers -1. Without the shipped file or the version, the answer is -1 and
    // nothing is written.
    const DigestCase cases[] = {
        {"yes any case", "HOST1-j123\n", ship, "M2CARD-A", "sup_sata", 1,
         "M2CARD-A_sup_sata=YES\nM2CARD-A_sup_nvme=no\nM2CARD-B_sup_nvme=no\n"},
        {"blanks and line end", " \tHOST1 \r\n", ship, "M2CARD-A", "sup_sata", 1, nullptr},
        {"host value no", "HOST1\n", ship, "M2CARD-A", "sup_nvme", 0, nullptr},
        {"missing host key", "HOST1\n", ship, "M2CARD-B", "sup_nvme", 0, nullptr},
        {"missing section", "HOST1\n", ship, "M2CARD-C", "sup_sata", -1, nullptr},
        {"longer model", "HOST10\n", ship, "M2CARD-A", "sup_sata", 0, nullptr},
        {"shorter model", "HOST\n", ship, "M2CARD-A", "sup_sata", 0, nullptr},
        {"no shipped file", "HOST1\n", "", "M2CARD-A", "sup_sata", -1, ""},
        {"no version", "", ship, "M2CARD-A", "sup_sata", -1, ""},
    };
    for (const DigestCase &c : cases) {
        SCOPED_TRACE(c.label);
        sandbox::Appliance a;
        // An empty version means no kernel entry is written at all.
        if (c.version[0] != '\0') {
            a.kernelEntry("velm_hw_version", c.version);
        }
        if (c.shipped[0] != '\0') {
            a.writeFile("/usr/velm/etc.defaults/adapter_cards.conf", c.shipped);
        }
        std::string card = c.card, kind = c.kind;
        std::string out = runPrinting(a, [&] { printf("%d\n", VELMExternalAdapterCardConf(card.c_str(), kind.c_str())); });
        EXPECT_EQ(out, std::to_string(c.expected) + "\n");
        if (c.digest != nullptr) {
            EXPECT_EQ(SortedLines(a.readFile("/run/adapter_cards.conf")), SortedLines(c.digest));
        }
    }
}

// The digest is built once. A later change to the shipped file is ignored until
// /run/adapter_cards.conf is removed, and then the new "yes" answers 1.
TEST(DiskPorts, DigestIsNotRebuiltUntilRemoved)
{
    sandbox::Appliance a;
    a.kernelEntry("velm_hw_version", "HOST1\n");
    a.writeFile("/usr/velm/etc.defaults/adapter_cards.conf", "[M2CARD-A_sup_sata]\nHOST1=no\n");
    auto ask = [&a] {
        return runPrinting(a, [] { printf("%d", VELMExternalAdapterCardConf("M2CARD-A", "sup_sata")); });
    };
    EXPECT_EQ(ask(), "0");
    a.writeFile("/usr/velm/etc.defaults/adapter_cards.conf", "[M2CARD-A_sup_sata]\nHOST1=yes\n");
    EXPECT_EQ(ask(), "0");
    a.remove("/run/adapter_cards.conf");
    EXPECT_EQ(ask(), "1");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", VELMExternalAdapterCardConf(nullptr, "sup_sata")); }), "-1");
}

TEST(DiskPorts, ListingsByPort)
{
    sandbox::Appliance a;
    Layout(a);
    a.writeFile("/usr/velm/etc.defaults/adapter_cards.conf", kShippedCards);
    auto lists = [] {
        SzList *l = QARNCSzListAlloc(512);
        // The caller's own items stay.
        QARNCSzListPush(&l, "sata3");
        QARNCSzListPush(&l, "nvme0n1");
        PrintList("m2", VELMExternalDiskM2Enum(&l), l);
        QARNCSzListClear(l);
        QARNCSzListPush(&l, "zz9");
        PrintList("u2", VELMExternalDiskU2Enum(&l), l);
        QARNCSzListClear(l);
        QARNCSzListPush(&l, "keep");
        PrintList("sata", VELMExternalDiskInternalSataEnum(&l), l);
        QARNCSzListFree(l);
        l = QARNCSzListAlloc(512);
        QARNCSzListPush(&l, "sata2");
        // The system-installable listing keeps the caller's "sata2" first and then appends in its
        // own order, unsorted.
        PrintList("sys", VELMExternalDiskSysInstallableEnum(&l), l);
        printf("null %d %d %d %d\n", VELMExternalDiskM2Enum(nullptr), VELMExternalDiskU2Enum(nullptr),
               VELMExternalDiskInternalSataEnum(nullptr), VELMExternalDiskSysInstallableEnum(nullptr));
        QARNCSzListFree(l);
    };
    std::vector<std::string> syslog;
    EXPECT_EQ(runPrinting(a, lists, &syslog),
              "m2 0: nvme0n1 nvme1n1 nvme21n1 nvme2n1 sata20 sata3\n"
              "u2 0: nvme0n1 zz9\n"
              "sata 0: keep sata1 sata2 sata3\n"
              "sys 0: sata2 nvme1n1 sata1 nvme21n1 sata3 nvme0n1\n"
              "null -1 -1 -1 -1\n");
    // nvme1n1 (built-in slot 1) and sata1 (bay 1) have the same place: the
    // one chosen first stays.
    EXPECT_TRUE(logged(syslog, " Failed to compare system disks."));

    // With blockm2sata on, card SATA (sata20) leaves the M.2 listing.
    a.systemInfo({{"blockm2sata", "yes"}});
    EXPECT_EQ(runPrinting(a, [] {
                  SzList *l = QARNCSzListAlloc(512);
                  PrintList("m2", VELMExternalDiskM2Enum(&l), l);
                  QARNCSzListFree(l);
              }),
              "m2 0: nvme1n1 nvme21n1 nvme2n1\n");

    // Without NVMe support the U.2 listing fails with an empty list, and M.2 keeps only the card
    // SATA disk.
    a.systemInfo({{"blockm2sata", "no"}, {"supportnvme", "no"}});
    EXPECT_EQ(runPrinting(a, [] {
                  SzList *l = QARNCSzListAlloc(512);
                  PrintList("u2", VELMExternalDiskU2Enum(&l), l);
                  PrintList("m2", VELMExternalDiskM2Enum(&l), l);
                  QARNCSzListFree(l);
              }),
              "u2 -1:\nm2 0: sata20\n");

    const auto systemInstallable = [&a] {
        return runPrinting(a, [] {
            SzList *l = QARNCSzListAlloc(512);
            PrintList("sys", VELMExternalDiskSysInstallableEnum(&l), l);
            QARNCSzListFree(l);
        });
    };
    // With the root on an isolated disk, only the system slot's sata10 qualifies.
    a.systemInfo({{"supportnvme", "yes"}, {"root_on_isolated_disk", "yes"}});
    EXPECT_EQ(systemInstallable(), "sys 0: sata10\n");

    // The dual-head answer is kept in markers under /tmp across processes.
    a.remove("/tmp/.dualhead");
    a.remove("/tmp/.not.dualhead");
    a.systemInfo({{"root_on_isolated_disk", "no"}, {"support_dual_head", "yes"}});
    EXPECT_EQ(systemInstallable(), "sys 0:\n");
    a.remove("/tmp/.dualhead");
    a.remove("/tmp/.not.dualhead");
}


// The drive command path of the kernel for the disk files "/dev/sataN":
// IDENTIFY answers with the firmware revision of the disk opened.
int IdentifyIoctl(int fd, unsigned long request, void *arg)
{
    // Only this one request with a buffer is served; anything else fails with EIO.
    if (request != 0x031F || arg == nullptr) {
        errno = EIO;
        return -1;
    }
    char link[64];
    char path[256] = "";
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // readlink does not terminate its result, so the code adds the terminator. A failed readlink
    // leaves an empty path, which answers "SC60".
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    path[n > 0 ? n : 0] = '\0';
    const char *fw = strcmp(path, "/dev/sata2") == 0 ? "82.00A82" : "SC60";
    // The 512 identify bytes start 4 bytes into the argument. Bytes 46..53 are the firmware field,
    // space-filled to 8 characters.
    auto *data = static_cast<unsigned char *>(arg) + 4;
    memset(data, 0, 512);
    memset(data + 46, ' ', 8);
    for (size_t i = 0; fw[i] != '\0' && i < 8; ++i) {
        // i ^ 1 swaps the bytes within each 16-bit word, the order ATA identify strings use:
        // "SC60" is stored as 'C','S','0','6'.
        data[46 + (i ^ 1)] = static_cast<unsigned char>(fw[i]);
    }
    return 0;
}

std::string Lookup(const char *disk)
{
    // The mask and list are preset, so a failing call that touches either shows up. "list!"
    // appears if a failure still handed back a list.
    unsigned mask = 0xdead;
    DiskActionList *list = nullptr;
    int rc = VELMDiskConfigDiskActionGet(disk, &mask, &list);
    std::string out = std::string(disk) + " " + std::to_string(rc);
    if (rc != 0) {
        char err[16];
        snprintf(err, sizeof(err), " 0x%04X", QARNCErrGet());
        return out + err + (list == nullptr ? "" : " list!") + "\n";
    }
    char hex[16];
    snprintf(hex, sizeof(hex), " %#x:", mask);
    out += hex;
    // Each node prints as action/extra_info. Every printed action n sets bit n of the mask:
    // sata20's actions 0, 10, 14, 15 and 21 give 0x20c401.
    for (DiskActionList *n = list; n != nullptr; n = n->next) {
        out += " " + std::to_string(n->action) + "/" + n->value;
    }
    // The list belongs to the caller and is freed here after printing.
    VELMDiskActionListFree(&list);
    return out + "\n";
}

// One entry per condition; the extra text names the entry.
const char kActions[] =
    "<?xml version=\"1.0\"?>\n<disk_control>\n"
    "<disk model=\"ALL\" extra_info=\"all\">sct_off</disk>\n"
    "<disk model=\"all\" extra_info=\"all-case\">APM_255</disk>\n"
    "<disk model=\"vlm-hd8\" extra_info=\"model-case\">NCQ_OFF</disk>\n"
    "<disk model=\"VLM-HD8\" extra_info=\"unanchored\">NCQ_ON</disk>\n"
    "<disk model=\"^WDC\" extra_info=\"anchor\">WD_IDLE_CHECK</disk>\n"
    "<disk model=\"HD8T$\" extra_info=\"dollar\">DSLEEP_WCACHE_OFF</disk>\n"
    // 31 characters, then a "(" that would spoil the expression.
    "<disk model=\"VLM-HD8T|AAAAAAAAAAAAAAAAAAAAAA(\" extra_info=\"cut\">WD_IDLE_OFF</disk>\n"
    "<disk model=' \"^WDC\" ' extra_info=\"quotes\">WCACHE_OFF</disk>\n"
    "<disk MODEL=\"^VLM\" FIRMWARE=\"sc6\" extra_info=\"caps-fw\">HIBERNATION_OFF</disk>\n"
    "<disk model=\"ALL\" firmware=\"zz\" extra_info=\"fw-none\">DSLEEP_OFF</disk>\n"
    "<disk model=\"ALL\" version=\"1000-2000\" extra_info=\"range\">TIMEOUT_15</disk>\n"
    "<disk model=\"ALL\" version=\"2000-$\" extra_info=\"range-none\">TIMEOUT_23</disk>\n"
    "<disk model=\"ALL\" vendor=\"wdc\" extra_info=\"vendor-case\">SECERA_OFF</disk>\n"
    "<disk model=\"ALL\" vendor=\"WDC\" extra_info=\"vendor\">EPC_OFF</disk>\n"
    "<disk model=\"ALL\" adaptercard=\"M2CARD-A\" extra_info=\"card\">WCACHE_OFF_DISABLE</disk>\n"
    "<disk model=\"ALL\" adaptercard=\"ON-BOARD\" extra_info=\"no-card\">TRIM_OFF</disk>\n"
    "<disk model=\"ALL\" internal=\"no\" extra_info=\"internal\">DZAT_OFF</disk>\n"
    "<disk model=\"ALL\" eunit=\"ALL\" extra_info=\"eunit\">DSL_OFF</disk>\n"
    "<disk model=\"ALL\" internal=\"\" eunit=\"EBX\" extra_info=\"both\">NCQ_ADJUST</disk>\n"
    "<disk model=\"ALL\" extra_info=\"unknown\">BOGUS</disk>\n"
    "</disk_control>\n";

// Its entry applies only while upnpmodelname is set; here it is "  HostModel ".
const char kCustomPath[] = "/var/lib/diskaction/hostmodel_diskaction_custom.xml";

void ActionAppliance(sandbox::Appliance &a)
{
    Layout(a);
    a.writeFile("/usr/velm/etc.defaults/adapter_cards.conf", kShippedCards);
    // Only sata2's SCSI device gets a vendor file, so the "vendor" entry matches sata2 alone. The
    // lower-case "wdc" entry matches nothing.
    a.writeFile("/sys/devices/pci0000:00/ctl-bay/ata2/host2/target2:0:0/2:0:0:0/vendor", "WDC\n");
    a.systemInfo({{"upnpmodelname", "  HostModel "}, {"support_sct_cmd", "yes"}});
    a.writeFile("/var/lib/diskaction/diskaction.xml", kActions);
    a.writeFile(kCustomPath,
                "<disk_control_custom><disk model=\"ALL\" extra_info=\"custom\">START_STOP</disk>"
                "</disk_control_custom>");
}

std::string LookupAll(const char *only = nullptr)
{
    // The fake ioctl must be installed in the printing process before any lookup, so the firmware
    // conditions see "SC60" or "82.00A82".
    VELMDiskIoctlSet(IdentifyIoctl);
    std::string out;
    for (const char *d : {"/dev/sata1", "/dev/sata2", "/dev/sata6", "/dev/sata20"}) {
        if (only == nullptr || strcmp(d, only) == 0) {
            out += Lookup(d);
        }
    }
    return out;
}

TEST(DiskActions, EachDiskGetsTheEntriesThatMatchItInFileOrder)
{
    sandbox::Appliance a;
    ActionAppliance(a);
    std::vector<std::string> syslog;
    std::string out = runPrinting(a, [] { printf("%s", LookupAll().c_str()); }, &syslog);
    // No disk gets the "BOGUS" entry, and the lower-case "vlm-hd8" model entry is never listed.
    // sata1's mask is the OR of bits 0, 3, 6, 8, 10, 14, 16, 17 and 21, which is 0x234549.
    EXPECT_EQ(out,
              "/dev/sata1 0 0x234549: 14/all 0/all-case 3/unanchored 6/cut 8/caps-fw 10/range 16/no-card "
              "17/internal 21/custom\n"
              "/dev/sata2 0 0x236491: 14/all 0/all-case 4/anchor 7/quotes 10/range 13/vendor 16/no-card "
              "17/internal 21/custom\n"
              "/dev/sata6 0 0x214549: 14/all 0/all-case 3/unanchored 6/cut 8/caps-fw 10/range 16/no-card "
              "21/custom\n"
              "/dev/sata20 0 0x20c401: 14/all 0/all-case 10/range 15/card 21/custom\n")
        << sandbox::logged(syslog, "");

    // Custom file absent, empty or damaged: ignored.
    for (const char *custom : {"", "<disk_control_custom><disk model=\"ALL\">START_STOP</disk>", "\x01"}) {
        if (custom[0] == '\0') {
            a.remove(kCustomPath);
        } else {
            a.writeFile(kCustomPath, custom);
        }
        std::string without = runPrinting(a, [] { printf("%s", LookupAll("/dev/sata20").c_str()); });
        EXPECT_EQ(without, "/dev/sata20 0 0xc401: 14/all 0/all-case 10/range 15/card\n") << custom;
    }
    // Without the model key there is no custom file.
    a.writeFile(kCustomPath,
                "<disk_control_custom><disk model=\"ALL\" extra_info=\"custom\">START_STOP</disk></disk_control_custom>");
    // This configuration has no upnpmodelname, so the custom entry no longer applies.
    a.writeFile("/etc.defaults/velminfo.conf", "support_sct_cmd=\"yes\"\nsupportnvme=\"yes\"\n");
    EXPECT_EQ(runPrinting(a, [] { printf("%s", LookupAll("/dev/sata20").c_str()); }),
              "/dev/sata20 0 0xc401: 14/all 0/all-case 10/range 15/card\n");

    // A required file that is damaged, empty or absent fails every lookup.
    for (const char *required : std::vector<const char *>{"<disk_control>", "", "<disk_control/>", nullptr}) {
        if (required == nullptr) {
            a.remove("/var/lib/diskaction/diskaction.xml");
        } else {
            a.writeFile("/var/lib/diskaction/diskaction.xml", required);
        }
        EXPECT_EQ(runPrinting(a, [] { printf("%s", Lookup("/dev/sata1").c_str()); }), "/dev/sata1 -1 0x2B00\n");
    }
}

TEST(DiskActions, BadArgumentsAndFailingLookups)
{
    sandbox::Appliance a;
    ActionAppliance(a);
    std::string out = runPrinting(a, [] {
        VELMDiskIoctlSet(IdentifyIoctl);
        // A list handed in is the caller's: it is neither freed nor changed.
        DiskActionList stackNode = {7, nullptr, "mine"};
        DiskActionList *list = &stackNode;
        unsigned mask = 5;
        int rc = VELMDiskConfigDiskActionGet("/dev/sata1", &mask, &list);
        printf("in-use %d %s %d %s %u\n", rc, list == &stackNode ? "same" : "changed", stackNode.action,
               stackNode.value, mask);
        list = nullptr;
        printf("null %d %d %d\n", VELMDiskConfigDiskActionGet(nullptr, &mask, &list),
               VELMDiskConfigDiskActionGet("/dev/sata1", nullptr, &list),
               VELMDiskConfigDiskActionGet("/dev/sata1", &mask, nullptr));
        // A blocked disk has no container; a disk without a model none at all.
        unsigned m = 0;
        // A blocked disk and a disk with no model both fail without handing out a list.
        printf("failing %d %d %s\n", VELMDiskConfigDiskActionGet("/dev/sata21", &m, &list),
               VELMDiskConfigDiskActionGet("/dev/sata99", &m, &list), list == nullptr ? "null" : "list!");
        // The warm-up rounds let the libraries make their one-time allocations before heap use is
        // measured.
        for (int i = 0; i < 20; ++i) {
            Lookup("/dev/sata21");
            Lookup("/dev/sata99");
        }
        // uordblks counts the bytes in use. 400 failing lookups must add less than 64 KiB.
        size_t before = mallinfo2().uordblks;
        for (int i = 0; i < 200; ++i) {
            Lookup("/dev/sata21");
            Lookup("/dev/sata99");
        }
        size_t after = mallinfo2().uordblks;
        // A table left behind would be some 7 KB per lookup, 2.8 MB in all;
        // the libraries' own caches stay far below that.
        printf("growth %s\n", after < before + 64 * 1024 ? "none" : std::to_string(after - before).c_str());
    });
    EXPECT_EQ(out,
              "in-use -1 same 7 mine 5\n"
              "null -1 -1 -1\n"
              "failing -1 -1 null\n"
              "growth none\n");
}

TEST(DiskActions, SctCommandsFollowTheSctOffAction)
{
    sandbox::Appliance a;
    ActionAppliance(a);
    a.fakeTool("/usr/velm/bin/sg_sat_identify");
    auto sct = [] {
        VELMDiskIoctlSet(IdentifyIoctl);
        printf("%d %d\n", VELMDiskSctCmdIsActionOff("/dev/sata1"), VELMDiskSctCmdSupport("/dev/sata1"));
    };
    // sata1 matches the sct_off entry, so SCT counts as switched off and the identify tool is
    // never run.
    EXPECT_EQ(runPrinting(a, sct), "1 0\n");
    EXPECT_TRUE(a.toolCalls("/usr/velm/bin/sg_sat_identify").empty());
    a.writeFile("/var/lib/diskaction/diskaction.xml",
                "<disk_control><disk model=\"ALL\">NCQ_ON</disk></disk_control>");
    // Without an sct_off match, the tool is run once to decide support, and the answer here is
    // still 0.
    EXPECT_EQ(runPrinting(a, sct), "0 0\n");
    EXPECT_EQ(a.toolCalls("/usr/velm/bin/sg_sat_identify").size(), 1u);
}

}  // namespace
