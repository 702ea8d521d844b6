// USB port records and the port that holds a USB disk, in the sandbox
// appliance.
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

// 30 characters is the longest port accepted: kPort30 appears in the list, while a slot with
// kPort31 fails the whole list.
constexpr char kPort30[] = "usb3/3-1.1.1.1.1.1.1.1.1.1.1.1";    // 30 characters
constexpr char kPort31[] = "usb3/3-1.1.1.1.1.1.1.1.1.1.1.1.";   // 31 characters

Node Connection(const char *name, const std::string &port)
{
    return Node{name, {Str("usb_port", port)}, {}};
}

// A slot node whose children are its connections. Only children named usb2 or usb3 need a
// usb_port, since slot 2's usb2x child without one leaves the list intact.
Node Port(const std::string &name, std::vector<Node> connections)
{
    return Node{name, {}, std::move(connections)};
}

// The list keeps tree order (1, 2, 4, 3, 5) and leaves out pcie_slot@1. Each record takes its USB
// 2 and USB 3 ports by connection name rather than child order, as slot 3 shows.
std::vector<Node> UsbTree()
{
    return {
        Port("usb_slot@1", {Connection("usb2", "1-1"), Connection("usb3", "2-1")}),
        Port("usb_slot@2", {Connection("usb2", "1-2"), Connection("usb3", "2-2"), Node{"usb2x", {}, {}}}),
        // A USB 2-only front port ahead of the port that has port 10.
        Port("usb_slot@4", {Connection("usb2", "1-4")}),
        Port("usb_slot@3", {Connection("usb3", "2-10"), Connection("usb2", "1-10")}),
        Port("usb_slot@5", {Connection("usb3", kPort30)}),
        Node{"pcie_slot@1", {Str("pcie_root", "0000:00:01.0")}, {}},
    };
}

void UsbDisk(sandbox::Appliance &a, const std::string &name, const sandbox::KeyValues &info)
{
    slottest::SysDisk(a, name, "/sys/devices/pci0000:00/0000:00:14.0/" + name + "/host0/target0:0:0/0:0:0:0", info);
}

void PrintPort(const char *device)
{
    UsbSlot slot;
    // The 0x5a fill makes any field the lookup leaves unset visible; fields are printed only after
    // a successful lookup.
    memset(&slot, 0x5a, sizeof(slot));
    int rc = VELMUsbSlotInfoGet(device, &slot);
    printf("%s %d", device, rc);
    if (rc == 0) {
        printf(" number %d [%s] [%s] next %s", slot.slotNumber, slot.usb2Port, slot.usb3Port,
               slot.next == nullptr ? "null" : "set");
    }
    // The index is the slot number minus one, not the list position. Slot 3, fourth in the list,
    // gives 2, and slot 5 gives 4.
    printf(" index %d\n", VELMUsbDevIndexGet(device));
}

void PrintList()
{
    UsbSlot *head = nullptr;
    int rc = VELMUsbModelSpecGet(&head);
    printf("list %d:", rc);
    // The caller owns every record and frees each one only after taking its next pointer.
    for (UsbSlot *s = head; s != nullptr;) {
        printf(" %d/[%s]/[%s]", s->slotNumber, s->usb2Port, s->usb3Port);
        UsbSlot *next = s->next;
        free(s);
        s = next;
    }
    printf("\n");
}

TEST(UsbSlots, PortsHoldTheirOwnDevices)
{
    sandbox::Appliance a;
    slottest::WriteModelTree(a, UsbTree());
    UsbDisk(a, "usb1", {{"usb_path", "1-1"}});
    UsbDisk(a, "usb2", {{"usb_path", "2-1"}});
    UsbDisk(a, "usb3", {{"usb_path", "1-1.4"}});       // behind a hub on port 1
    UsbDisk(a, "usb4", {{"usb_path", "1-1:1.0"}});
    UsbDisk(a, "usb5", {{"usb_path", "1-10"}});
    UsbDisk(a, "usb6", {{"usb_path", "1-12"}});
    UsbDisk(a, "usb7", {{"usb_path", "2-2.3.1"}});
    UsbDisk(a, "usb8", {{"usb_path", "2-4"}});         // port 4 has no USB 3 connection
    UsbDisk(a, "usb9", {{"serial", "x"}});             // no "usb_path"
    UsbDisk(a, "usb10", {{"usb_path", kPort30}});
    UsbDisk(a, "usb13", {{"usb_path", std::string(kPort30) + ".2"}});   // too long to read
    UsbDisk(a, "usb11", {{"usb_path", "2-10.1"}});
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            PrintList();
            for (const char *d : {"usb1", "usb2", "/dev/usb3p1", "usb4", "usb5", "usb6", "usb7", "usb8", "usb9",
                                  "usb10", "usb11", "usb12", "usb13"}) {
                PrintPort(d);
            }
            char path[32];
            strcpy(path, "kept");
            // Without a usb_path the buffer is left as it was, so "kept" survives.
            VELMBlockInfoUsbPathGet(path, "usb9");
            printf("usb9 path [%s]\n", path);
            VELMBlockInfoUsbPathGet(path, "usb7");
            printf("usb7 path [%s]\n", path);
            UsbSlot slot;
            // A null list head, a null device or a null record pointer each give -1.
            printf("args %d %d %d\n", VELMUsbModelSpecGet(nullptr), VELMUsbSlotInfoGet(nullptr, &slot),
                   VELMUsbSlotInfoGet("usb1", nullptr));
        },
        &syslog);
    // A port matches as a prefix ending at '.', ':' or the end of the path. So 1-1.4 and 1-1:1.0
    // fall in slot 1 and 2-10.1 in slot 3, but 1-12 matches nothing. /dev/usb3p1 still finds usb3.
    // 2-4 fails because slot 4 has no USB 3 connection.
    EXPECT_EQ(out,
              "list 0: 1/[1-1]/[2-1] 2/[1-2]/[2-2] 4/[1-4]/[] 3/[1-10]/[2-10] 5/[]/[usb3/3-1.1.1.1.1.1.1.1.1.1.1.1]\n"
              "usb1 0 number 1 [1-1] [2-1] next null index 0\n"
              "usb2 0 number 1 [1-1] [2-1] next null index 0\n"
              "/dev/usb3p1 0 number 1 [1-1] [2-1] next null index 0\n"
              "usb4 0 number 1 [1-1] [2-1] next null index 0\n"
              "usb5 0 number 3 [1-10] [2-10] next null index 2\n"
              "usb6 -1 index -1\n"
              "usb7 0 number 2 [1-2] [2-2] next null index 1\n"
              "usb8 -1 index -1\n"
              "usb9 -1 index -1\n"
              "usb10 0 number 5 [] [usb3/3-1.1.1.1.1.1.1.1.1.1.1.1] next null index 4\n"
              "usb11 0 number 3 [1-10] [2-10] next null index 2\n"
              "usb12 -1 index -1\n"
              "usb13 -1 index -1\n"
              "usb9 path [kept]\n"
              "usb7 path [2-2.3.1]\n"
              "args -1 -1 -1\n");
    EXPECT_EQ(notLogged(syslog, {"usb_dev_index_get.cpp:", " failed to get block info, usb6",
                                 " failed to get block info, usb9", " Bad paramter"}), kAllLogged);
}

// Trees whose list cannot be built: every lookup fails.
struct BrokenTree {
    const char *label;
    std::vector<Node> nodes;
    const char *message;
};

// Each tree breaks at its second slot: a node numbered 0, a 31-character port, or a usb2
// connection without a port. The list call returns -1 while head still holds slot 1, and the
// single-device lookup fails too.
TEST(UsbSlots, AnUnusablePortFailsTheList)
{
    const std::vector<BrokenTree> cases = {
        {"node numbered 0",
         {Port("usb_slot@1", {Connection("usb2", "1-1")}), Port("usb_slot@0", {Connection("usb2", "1-2")})},
         " Fail to get index of usb_slot@0"},
        {"31-character port",
         {Port("usb_slot@1", {Connection("usb2", "1-1")}), Port("usb_slot@2", {Connection("usb3", kPort31)})},
         " Fail to get fdt property of usb_port"},
        {"connection without a port",
         {Port("usb_slot@1", {Connection("usb2", "1-1")}), Port("usb_slot@2", {Node{"usb2", {}, {}}})},
         " Fail to get fdt property of usb_port"},
    };
    for (const BrokenTree &c : cases) {
        SCOPED_TRACE(c.label);
        sandbox::Appliance a;
        slottest::WriteModelTree(a, c.nodes);
        UsbDisk(a, "usb1", {{"usb_path", "1-1"}});
        std::vector<std::string> syslog;
        std::string out = runPrinting(
            a,
            [] {
                UsbSlot *head = nullptr;
                int rc = VELMUsbModelSpecGet(&head);
                // The records made before the failure stay for the caller.
                printf("list %d %d\n", rc, head != nullptr ? head->slotNumber : 0);
                free(head);
                PrintPort("usb1");
            },
            &syslog);
        EXPECT_EQ(out, "list -1 1\nusb1 -1 index -1\n");
        EXPECT_TRUE(logged(syslog, c.message));
        EXPECT_TRUE(logged(syslog, " Failed to get model specification"));
    }
    // With no model tree written at all, the lookup fails and logs that the tree file cannot be
    // read.
    sandbox::Appliance a;
    UsbDisk(a, "usb1", {{"usb_path", "1-1"}});
    std::vector<std::string> syslog;
    std::string out = runPrinting(a, [] { PrintPort("usb1"); }, &syslog);
    EXPECT_EQ(out, "usb1 -1 index -1\n");
    EXPECT_TRUE(logged(syslog, " fail to read /var/run/model.dtb"));
}

}  // namespace
