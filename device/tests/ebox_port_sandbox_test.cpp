// Expansion-unit ports: the port records, the port a unit or a disk hangs
// on, and the disks of one unit behind a port, in the sandbox appliance.
#include "velm.h"

#include "slot_sandbox_names.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using slottest::Disk;



// Builds the model tree the port tests read. Ports are esata_port@N and cx4_port@N nodes whose
// children give a PCIe root and an ATA port. The internal_slot nodes hold positions that are not
// external ports, and the EBX-B03 and EBX-B08 nodes list unit bays.
std::vector<Node> PortTree()
{
    std::vector<Node> unitBays;
    // Twelve bays numbered 1 to 12, each with 1 and its link 0 to 11, the EMID and pmp_link values
    // that sata1 to sata12 carry below.
    for (int link = 0; link < 12; ++link) {
        unitBays.push_back(Bay(link + 1, 1, static_cast<uint32_t>(link)));
    }
    unitBays.push_back(Bay(1, 2, 0));
    unitBays.push_back(Bay(2, 2, 1));
    unitBays.push_back(Bay(3, 0, 5));
    unitBays.push_back(Bay(4, 0, 6));
    // The expected chains in PortRecordsAndPortNumbers come from this list. Port 1 gets both
    // 00:1f.2 entries, and the ahci_rtk node between them adds none. Port 2 joins esata_port@2 and
    // cx4_port@2. Port 5's ahci node has no pcie_root, so its record has an empty root with ATA
    // port 2 and a failure is logged.
    return {
        // An internal bay at the position of the first eSATA connection.
        Node{"internal_slot@1", {}, {Ahci("00:1f.2", 0)}},
        Node{"internal_slot@2", {}, {Ahci("00:17.0", 1)}},
        Node{"esata_port@1", {}, {Ahci("00:1f.2", 0), Node{"ahci_rtk", {Cells("ata_port", {7})}, {}},
                                  Ahci("00:1f.2", 1)}},
        Node{"esata_port@2", {}, {Ahci("00:1e.0", 0)}},
        Node{"cx4_port@2", {}, {Ahci("00:1e.1", 0)}},
        Node{"cx4_port@3", {}, {Ahci("00:1d.0", 0)}},
        // A root that begins the hosts' path "00:1c.0".
        Node{"esata_port@4", {}, {Ahci("00:1c", 0)}},
        Node{"cx4_port@5", {}, {Node{"ahci", {Cells("ata_port", {2})}, {}}}},
        Node{"EBX-B03", {}, unitBays},
        Node{"EBX-B08", {}, {Bay(1, 1, 0), Bay(2, 1, 1)}},
    };
}


// A disk in a unit behind the connection at root/port.
void UnitDisk(sandbox::Appliance &a, const std::string &name, const std::string &root, int port,
              const std::string &unit, const std::string &emid, int link)
{
    Disk(a, name, {{"pciepath", root}, {"ata_port_no", std::to_string(port)}, {"is_velm_pmp", "1"}, {"unique", unit},
                   {"EMID", emid}, {"pmp_link", std::to_string(link)}});
}

// Twelve EBX-B03 disks sit on 00:1f.2 port 1 with EMID 1 and four on 00:1e.1 port 0. The rest are
// an EBX-B08 disk, an internal-position disk, a disk with no path, and one whose root only begins
// with a port's root.
void PortAppliance(sandbox::Appliance &a)
{
    slottest::WriteModelTree(a, PortTree());
    for (int link = 0; link < 12; ++link) {
        UnitDisk(a, "sata" + std::to_string(link + 1), "00:1f.2", 1, "EBX-B03", "1", link);
    }
    UnitDisk(a, "sata13", "00:1e.1", 0, "EBX-B03", "2", 0);
    UnitDisk(a, "sata14", "00:1e.1", 0, "EBX-B03", "2", 1);
    UnitDisk(a, "sata15", "00:1e.1", 0, "EBX-B03", "x", 5);   // reads as bay EMID 0 in its record
    UnitDisk(a, "sata16", "00:1e.1", 0, "EBX-B03", "0", 6);
    UnitDisk(a, "sata17", "00:1f.2", 1, "EBX-B08", "1", 0);   // not a unit with bays in the tree
    Disk(a, "sata18", {{"pciepath", "00:17.0"}, {"ata_port_no", "1"}});
    Disk(a, "sata19", {{"serial", "none"}});
    Disk(a, "sata21", {{"pciepath", "00:1c.0"}, {"ata_port_no", "0"}});
}

// The caller owns the returned list, so each node is freed as it is printed. Reading next before
// free keeps the walk valid.
void PrintChain(int port)
{
    SataSlot *head = nullptr;
    int rc = VELMSataExternalPortSlotListGet(&head, port);
    printf("port %d %d:", port, rc);
    for (SataSlot *s = head; s != nullptr;) {
        printf(" [%s]/%d/%d/%d", s->ahciPcieRoot, s->ataPort, s->slotNumber, s->kind);
        SataSlot *next = s->next;
        free(s);
        s = next;
    }
    printf("\n");
}

// The size passed can be smaller than the real buffer, so the tests can set small limits. "kept"
// is written first so that a call that never touches the output shows it.
void PrintUnit(int port, int emid, int size = 4096)
{
    char out[4096];
    strcpy(out, "kept");
    int rc = VELMEBoxDevListGetByPort(port, emid, out, size);
    printf("unit %d/%d/%d %d [%s]\n", port, emid, size, rc, out);
}

TEST(EBoxPorts, PortRecordsAndPortNumbers)
{
    sandbox::Appliance a;
    PortAppliance(a);
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            for (int port : {1, 2, 3, 4, 5, 9}) {
                PrintChain(port);
            }
            struct {
                const char *root;
                int ataPort;
            } hosts[] = {{"00:1f.2", 0}, {"00:1f.2", 1}, {"00:1e.0", 0}, {"00:1e.1", 0}, {"00:1d.0", 0},
                         {"00:1c.0", 0}, {"00:1c", 0},   {"00:17.0", 1}, {"", 2},       {"00:1e.0", -1}};
            // Only exact root and ATA port pairs of an external port map. 00:1f.2/0 shares its
            // place with internal_slot@1 and gets -1. 00:1c.0 is not the root 00:1c. The empty
            // root and the negative ATA port also give -1 and leave port at -9.
            for (const auto &h : hosts) {
                int port = -9;
                int rc = VELMEBoxPortIndexGet(h.root, h.ataPort, &port);
                printf("host [%s]/%d %d %d\n", h.root, h.ataPort, rc, port);
            }
            // A /dev/ prefix and a partition suffix are accepted, so /dev/sata12p1 maps to port 1.
            // sata17 also gets port 1 from its path. Disks without a path, on the internal
            // position or under 00:1c.0 get -1.
            for (const char *d : {"sata1", "/dev/sata12p1", "sata13", "sata17", "sata18", "sata19", "sata21"}) {
                int port = -9;
                int rc = VELMEBoxIndexGet(d, &port);
                printf("disk %s %d %d\n", d, rc, port);
            }
            SataSlot *head = nullptr;
            VELMSataExternalPortSlotListGet(&head, 1);
            SataSlot wanted;
            memset(&wanted, 0, sizeof(wanted));
            int found[4];
            strcpy(wanted.ahciPcieRoot, "00:1f.2");
            wanted.ataPort = 1;
            // The search matches the whole root and the ATA port. 00:1f.2/1 returns 0, while port
            // 2, the shorter root 00:1f and a null list return -1.
            found[0] = VELMSataSlotListFind(head, &wanted);
            wanted.ataPort = 2;
            found[1] = VELMSataSlotListFind(head, &wanted);
            strcpy(wanted.ahciPcieRoot, "00:1f");
            wanted.ataPort = 1;
            found[2] = VELMSataSlotListFind(head, &wanted);
            found[3] = VELMSataSlotListFind(nullptr, &wanted);
            printf("find %d %d %d %d\n", found[0], found[1], found[2], found[3]);
            while (head != nullptr) {
                SataSlot *next = head->next;
                free(head);
                head = next;
            }
            int port;
            // Each call with a null output or root pointer returns -1.
            printf("args %d %d %d %d\n", VELMSataExternalPortSlotListGet(nullptr, 1),
                   VELMEBoxPortIndexGet(nullptr, 0, &port), VELMEBoxPortIndexGet("00:1f.2", 1, nullptr),
                   VELMEBoxIndexGet(nullptr, &port));
        },
        &syslog);
    EXPECT_EQ(out,
              "port 1 0: [00:1f.2]/0/0/0 [00:1f.2]/1/0/0\n"
              "port 2 0: [00:1e.0]/0/0/0 [00:1e.1]/0/0/0\n"
              "port 3 0: [00:1d.0]/0/0/0\n"
              "port 4 0: [00:1c]/0/0/0\n"
              "port 5 0: []/2/0/0\n"
              "port 9 -1:\n"
              "host [00:1f.2]/0 -1 -9\n"
              "host [00:1f.2]/1 0 1\n"
              "host [00:1e.0]/0 0 2\n"
              "host [00:1e.1]/0 0 2\n"
              "host [00:1d.0]/0 0 3\n"
              "host [00:1c.0]/0 -1 -9\n"
              "host [00:1c]/0 0 4\n"
              "host [00:17.0]/1 -1 -9\n"
              "host []/2 -1 -9\n"
              "host [00:1e.0]/-1 -1 -9\n"
              "disk sata1 0 1\n"
              "disk /dev/sata12p1 0 1\n"
              "disk sata13 0 2\n"
              "disk sata17 0 1\n"
              "disk sata18 -1 -9\n"
              "disk sata19 -1 -9\n"
              "disk sata21 -1 -9\n"
              "find 0 -1 -1 -1\n"
              "args -1 -1 -1 -1\n");
    EXPECT_EQ(notLogged(syslog, {"sata_external_port_slot_list_get.cpp:", " Fail to get fdt property of pcie_root",
                                 "ebox_port_index_get.cpp:", " Bad paramter"}), kAllLogged);
}

TEST(EBoxPorts, DisksOfOneUnit)
{
    sandbox::Appliance a;
    PortAppliance(a);
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // The twelve disks come back as /dev paths in string order, so sata10 to sata12
            // precede sata2.
            PrintUnit(1, 1);
            PrintUnit(1, 2);
            PrintUnit(2, 2);
            // Only sata16 is listed; sata15, whose EMID text is "x", is not.
            PrintUnit(2, 0);
            PrintUnit(2, 1);
            PrintUnit(3, 1);
            PrintUnit(9, 1);
            // Out sizes: nothing, exactly one path, one short of it.
            PrintUnit(2, 2, 0);
            // Sizes count the terminator. "/dev/sata13" is 11 characters, so 12 holds it, and 11
            // holds no whole path and gives "" with 0. With 26, "/dev/sata1,/dev/sata10" (22
            // characters) fits, but adding ",/dev/sata11" would need 34. Size 0 leaves the buffer
            // with 0, and -1 is refused.
            PrintUnit(2, 2, 12);
            PrintUnit(2, 2, 11);
            PrintUnit(1, 1, 26);
            PrintUnit(2, 2, -1);
            printf("null %d\n", VELMEBoxDevListGetByPort(1, 1, nullptr, 10));
        },
        &syslog);
    EXPECT_EQ(out,
              "unit 1/1/4096 0 [/dev/sata1,/dev/sata10,/dev/sata11,/dev/sata12,/dev/sata2,/dev/sata3,/dev/sata4,"
              "/dev/sata5,/dev/sata6,/dev/sata7,/dev/sata8,/dev/sata9]\n"
              "unit 1/2/4096 0 []\n"
              "unit 2/2/4096 0 [/dev/sata13,/dev/sata14]\n"
              "unit 2/0/4096 0 [/dev/sata16]\n"
              "unit 2/1/4096 0 []\n"
              "unit 3/1/4096 0 []\n"
              "unit 9/1/4096 -1 [kept]\n"
              "unit 2/2/0 0 [kept]\n"
              "unit 2/2/12 0 [/dev/sata13]\n"
              "unit 2/2/11 0 []\n"
              "unit 1/1/26 0 [/dev/sata1,/dev/sata10]\n"
              "unit 2/2/-1 -1 [kept]\n"
              "null -1\n");
    // sata19, written with only a serial attribute, is logged as a block-info failure.
    EXPECT_EQ(notLogged(syslog, {"ebox_dev_list_get_by_port.cpp:", " failed to get block info, sata19"}), kAllLogged);
}

TEST(EBoxPorts, TreesWithoutUsablePorts)
{
    // No "sata" block device at all.
    {
        sandbox::Appliance a;
        slottest::WriteModelTree(a, PortTree());
        // With only an NVMe block device and no sata disk, the listing returns -1 and logs nothing
        // from its file.
        slottest::SysBlock(a, "nvme0n1", "/sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "..");
        std::vector<std::string> syslog;
        std::string out = runPrinting(a, [] { PrintUnit(1, 1); }, &syslog);
        EXPECT_EQ(out, "unit 1/1/4096 -1 [kept]\n");
        EXPECT_FALSE(logged(syslog, "ebox_dev_list_get_by_port.cpp:"));
    }
    // A port node whose number cannot be read ends the walk.
    {
        sandbox::Appliance a;
        // cx4_port@0's number cannot be read, so the walk stops there. Port 1 keeps only 00:1f.2
        // and never gets the later 00:1f.5, and port 2 is never reached.
        slottest::WriteModelTree(a, {Node{"esata_port@1", {}, {Ahci("00:1f.2", 0)}},
                                     Node{"cx4_port@0", {}, {Ahci("00:1f.3", 0)}},
                                     Node{"cx4_port@2", {}, {Ahci("00:1f.4", 0)}},
                                     Node{"esata_port@1", {}, {Ahci("00:1f.5", 0)}}});
        std::vector<std::string> syslog;
        std::string out = runPrinting(
            a,
            [] {
                PrintChain(1);
                PrintChain(2);
            },
            &syslog);
        EXPECT_EQ(out, "port 1 0: [00:1f.2]/0/0/0\nport 2 -1:\n");
        EXPECT_TRUE(logged(syslog, " Failed to read slot number of cx4_port@0.\n"));
    }
    // No tree.
    {
        sandbox::Appliance a;
        // With a disk but no model tree, every lookup returns -1, the port stays -9, and the tree
        // read failure is logged.
        Disk(a, "sata1", {{"pciepath", "00:1f.2"}, {"ata_port_no", "1"}});
        std::vector<std::string> syslog;
        std::string out = runPrinting(
            a,
            [] {
                PrintChain(1);
                PrintUnit(1, 1);
                int port = -9;
                printf("%d %d\n", VELMEBoxIndexGet("sata1", &port), port);
            },
            &syslog);
        EXPECT_EQ(out, "port 1 -1:\nunit 1/1/4096 -1 [kept]\n-1 -9\n");
        EXPECT_EQ(notLogged(syslog, {" fail to read /var/run/model.dtb",
                                     " Failed to get model specification"}), kAllLogged);
    }
}

}  // namespace
