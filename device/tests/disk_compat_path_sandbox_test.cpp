// Which compatibility database applies to a disk: the host's, an adapter
// card's or an expansion unit's, in the sandbox appliance.
#include "velm.h"

#include "slot_sandbox_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// This is the sysfs folder of a device below root port 0000:00:01.0. PathAppliance gives it
// vendor, device and config files, and the card disk's controller sits two levels beneath it.
constexpr char kCompatSwitchDir[] = "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0";
// The card disk's pciepath names each PCI address from the root port down to its controller, the
// same chain as the sysfs folder the disk is placed in.
constexpr char kCompatCardDiskPath[] = "0000:00:01.0,0000:01:00.0,0000:02:02.0,0000:03:00.0";



void Disk(sandbox::Appliance &a, const std::string &name, const std::string &dir, const sandbox::KeyValues &info)
{
    slottest::SysDisk(a, name, dir, info);
}

// A host with one internal disk, a disk on an adapter card of model id 1 in
// the PCIe slot, and a disk in the second bay of expansion unit 2 (whose
// unit name is not readable here, so it is "Enclosure-2": the number goes).
void PathAppliance(sandbox::Appliance &a, const std::string &hostModel, const std::string &unique,
                   bool ownDriveAbility)
{
    // The unit disk sata5 is tied to EBX-B03 because its pciepath 00:1f.3 and port 3 match
    // cx4_port@2. Likewise, sata1's 00:17.0 and port 1 match the internal slot.
    slottest::WriteModelTree(a, {
                                    Node{"internal_slot@1", {}, {Ahci("00:17.0", 1)}},
                                    Node{"pcie_slot@1", {Str("pcie_root", "0000:00:01.0")}, {}},
                                    Node{"cx4_port@2", {}, {Ahci("00:1f.3", 3)}},
                                    Node{"EBX-B03", {}, {Bay("pmp_slot@1", 1, 0), Bay("pmp_slot@2", 1, 1)}},
                                });
    a.systemInfo({{"upnpmodelname", hostModel}, {"support_velmdrive_ability", ownDriveAbility ? "yes" : "no"}});
    Disk(a, "sata1", slottest::SataDeviceDir("/sys/devices/pci0000:00/ctl-sata1", 1),
         {{"pciepath", "00:17.0"}, {"ata_port_no", "1"}});
    a.makeDir(kCompatSwitchDir);
    a.writeFile(std::string(kCompatSwitchDir) + "/vendor", "0x111d\n");
    a.writeFile(std::string(kCompatSwitchDir) + "/device", "0x806e\n");
    // The config is 4096 zero bytes with one 32-bit word at offset 0x420, copied in host byte
    // order.
    std::string config(4096, '\0');
    uint32_t word = (1u << 7) | 0x7u;
    memcpy(&config[0x420], &word, sizeof(word));
    a.writeFile(std::string(kCompatSwitchDir) + "/config", config);
    Disk(a, "sata20", slottest::SataDeviceDir(std::string(kCompatSwitchDir) + "/0000:02:02.0/0000:03:00.0", 4),
         {{"pciepath", kCompatCardDiskPath}, {"ata_port_no", "0"}});
    Disk(a, "sata5", slottest::SataDeviceDir("/sys/devices/pci0000:00/ctl-sata5", 5),
         {{"pciepath", "00:1f.3"}, {"ata_port_no", "3"}, {"is_velm_pmp", "1"}, {"unique", unique}, {"EMID", "1"},
          {"pmp_link", "1"}});
}

// Prints the device, return code and path for each disk. The path starts as "unset", so a call
// that fails without writing it shows up in the output.
std::string Paths(sandbox::Appliance &a, std::vector<std::string> *syslog = nullptr)
{
    return runPrinting(
        a,
        [] {
            for (const char *d : {"/dev/sata1", "/dev/sata20", "/dev/sata5"}) {
                char path[256];
                strcpy(path, "unset");
                int rc = VELMDiskCompatibilityDBPathGet(d, path, sizeof(path));
                printf("%s %d %s\n", d, rc, path);
            }
        },
        syslog);
}

struct PathCase {
    std::string what;
    std::string hostModel;
    std::string unique;
    bool ownDriveAbility;
    std::string paths;
};

TEST(DiskCompatPath, HostCardAndUnit)
{
    // The host model " VX-4200 " is trimmed and lower-cased into vx-4200_host_v7.db. With own
    // drive ability "yes", the unit disk takes the host database instead of enclosure_v7.db. A
    // host model containing "../" gives -1 and no path for the host and card disks, while the unit
    // disk, whose name does not use the host model, still gets its path.
    const std::vector<PathCase> cases = {
        {"plain", " VX-4200 ", "EBX-B03", false,
         "/dev/sata1 0 /var/lib/disk-compatibility/vx-4200_host_v7.db\n"
         "/dev/sata20 0 /var/lib/disk-compatibility/vx-4200_m2card-b_v7.db\n"
         "/dev/sata5 0 /var/lib/disk-compatibility/enclosure_v7.db\n"},
        {"own drive ability: the unit disk uses the host's", "VX-4200", "EBX-B03", true,
         "/dev/sata1 0 /var/lib/disk-compatibility/vx-4200_host_v7.db\n"
         "/dev/sata20 0 /var/lib/disk-compatibility/vx-4200_m2card-b_v7.db\n"
         "/dev/sata5 0 /var/lib/disk-compatibility/vx-4200_host_v7.db\n"},
        {"a host model that would leave the folder", "../../etc/x", "EBX-B03", false,
         "/dev/sata1 -1 unset\n"
         "/dev/sata20 -1 unset\n"
         "/dev/sata5 0 /var/lib/disk-compatibility/enclosure_v7.db\n"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        PathAppliance(a, c.hostModel, c.unique, c.ownDriveAbility);
        std::vector<std::string> syslog;
        // The syslog lines are added to any failure message.
        EXPECT_EQ(Paths(a, &syslog), c.paths) << c.what << "\n" << sandbox::allLines(syslog);
    }
}

}  // namespace
