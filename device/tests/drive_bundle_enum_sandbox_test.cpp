// The own-brand and bundle disk lists in the sandbox appliance: SATA-DOMs of
// the system slot are left out, and each type keeps only its disks.
#include "velm.h"

#include "sandbox_print.h"
#include "slot_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using sandbox::runPrinting;
using slottest::Cells;
using slottest::Ahci;
using slottest::Node;
using slottest::Str;


void SataSsd(sandbox::Appliance &a, const std::string &name, int n, const sandbox::KeyValues &info,
              const std::string &vendor, const std::string &model)
{
    // The per-disk info pairs go to SysDisk as given; the pciepath and ata_port_no values chosen
    // by the callers line up with the Ahci entries of the model tree, so 00:12.0 ports 1 and 2 are
    // the two system slots.
    std::string dir = slottest::SataDeviceDir("/sys/devices/pci0000:00/ctl-" + name, n);
    slottest::SysDisk(a, name, dir, info);
    std::string block = dir + "/block/" + name;
    // 234441648 sectors of 512 bytes each make about 120 GB, and a rotational value of 0 marks the
    // disk as solid state.
    a.writeFile(block + "/size", "234441648\n");
    a.writeFile(block + "/queue/logical_block_size", "512\n");
    a.writeFile(block + "/queue/rotational", "0\n");
    a.writeFile(dir + "/model", model + "\n");
    a.writeFile(dir + "/vendor", vendor + "\n");
}

// Prints the label, the return code and each disk name in next-link order, then frees the whole
// list; a null list prints only the label and code.
void Print(const char *what, int rc, DiskList *list)
{
    printf("%s %d:", what, rc);
    for (DiskList *n = list; n != nullptr; n = n->next) {
        printf(" %s", n->info->name);
    }
    printf("\n");
    // The list is freed here, so the caller must not touch it again and has to reset its pointer
    // before the next enumeration.
    VELMDiskListFree(list);
}

TEST(DriveBundleEnum, SataDomsOfTheSystemSlotLeftOut)
{
    sandbox::Appliance a;
    slottest::WriteModelTree(a, {
                                    Node{"internal_slot@1", {}, {Ahci("00:17.0", 1)}},
                                    Node{"internal_slot@2", {}, {Ahci("00:17.0", 2)}},
                                    Node{"internal_slot@3", {}, {Ahci("00:17.0", 3)}},
                                    Node{"system_slot@1", {}, {Ahci("00:12.0", 1)}},
                                    Node{"system_slot@2", {}, {Ahci("00:12.0", 2)}},
                                });
    a.systemInfo({{"upnpmodelname", "VX-4200"}});
    SataSsd(a, "sata1", 1, {{"pciepath", "00:17.0"}, {"ata_port_no", "1"}}, "Velmorix", "VLM-SSD480");
    SataSsd(a, "sata2", 2, {{"pciepath", "00:17.0"}, {"ata_port_no", "2"}}, "ATA     ", "Other SSD");
    // A SATA-DOM outside the system slot is an ordinary disk.
    SataSsd(a, "sata3", 3, {{"pciepath", "00:17.0"}, {"ata_port_no", "3"}, {"form_factor", "satadom"}},
             "Velmorix", "DOM-A");
    // sata4 is on 00:12.0 port 1, which is system_slot@1, and is marked satadom, so it is the disk
    // that both lists must leave out.
    SataSsd(a, "sata4", 4, {{"pciepath", "00:12.0"}, {"ata_port_no", "1"}, {"form_factor", "satadom"}},
             "Velmorix", "DOM-B");
    // sata5 is on the second system slot with the own vendor but no form_factor entry, and it
    // still appears in neither list.
    SataSsd(a, "sata5", 5, {{"pciepath", "00:12.0"}, {"ata_port_no", "2"}}, "Velmorix", "SYS-SSD");
    std::string out = runPrinting(a, [] {
        DiskList *list = nullptr;
        // The own list keeps only the Velmorix disks outside the system slot; sata2 drops out
        // because its vendor is the padded "ATA" string.
        int rc = VELMDriveBundleOwnDiskEnum(&list);
        Print("own", rc, list);
        // Print freed the first list, so the pointer is cleared before it is reused as an output.
        list = nullptr;
        rc = VELMDriveBundleDiskEnum(&list, 0);
        Print("any", rc, list);
        // The expected "1 2 0 0" shows a DOM in the system slot as 1, a DOM elsewhere as 2, and a
        // disk without a form factor or a null path as 0.
        printf("dom %d %d %d %d\n", VELMDriveBundleIsSataDom("/dev/sata4"), VELMDriveBundleIsSataDom("/dev/sata3"),
               VELMDriveBundleIsSataDom("/dev/sata5"), VELMDriveBundleIsSataDom(nullptr));
        // A null output pointer is refused with -1, whatever the second argument is.
        printf("bad %d\n", VELMDriveBundleDiskEnum(nullptr, 3));
    });
    // sata5 sits in the system slot, but its form factor cannot be told.
    EXPECT_EQ(out, "own 2: sata1 sata3\n"
                   "any 3: sata1 sata2 sata3\n"
                   "dom 1 2 0 0\n"
                   "bad -1\n");
}

}  // namespace
