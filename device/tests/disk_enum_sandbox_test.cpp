// Disk locations, records and enumeration over one model with two internal
// bays, an eSATA port, a system slot, an internal and a cache M.2 NVMe slot
// and two USB ports, live and through the hardware event daemon's cache, in
// the sandbox appliance.
#include "velm.h"

#include "slot_sandbox_names.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each USB port has one child per bus, usb2 and usb3, holding the port on that bus. A disk's
// usb_path is matched against them, as the expected locations show: usb1 on 1-1 lands in slot 1,
// and usb2 on 2-2.1, a device below port 2-2, lands in slot 2.
Node UsbPort(const std::string &name, const std::string &usb2, const std::string &usb3)
{
    return Node{name, {}, {Node{"usb2", {Str("usb_port", usb2)}, {}}, Node{"usb3", {Str("usb_port", usb3)}, {}}}};
}


// The cases read each disk's container from the kind of slot it sits in: 1 internal, 8 eSATA, 128
// system, 32 cache NVMe and 4 USB. The index comes from the number after the @. The NVMe slots are
// matched by PCIe root instead of an Ahci node.
std::vector<Node> EnumTree()
{
    return {
        Node{"internal_slot@1", {}, {Ahci("00:17.0", 1)}},
        Node{"internal_slot@2", {}, {Ahci("00:17.0", 2)}},
        Node{"esata_port@1", {}, {Ahci("00:1f.2", 0)}},
        Node{"system_slot@1", {}, {Ahci("00:12.0", 1)}},
        Node{"nvme_slot@1", {Str("pcie_root", "0000:00:1d.0"), Str("port_type", "internal")}, {}},
        Node{"nvme_slot@2", {Str("pcie_root", "0000:00:1c.0"), Str("port_type", "ssdcache")}, {}},
        UsbPort("usb_slot@1", "1-1", "2-1"),
        UsbPort("usb_slot@2", "1-2", "2-2"),
        // An expansion unit with two bays behind the cable port.
        Node{"cx4_port@2", {}, {Ahci("00:1f.3", 3)}},
        Node{"EBX-B03", {}, {Bay("pmp_slot@1", 1, 0), Bay("pmp_slot@2", 1, 1)}},
    };
}

// The per-disk files of a block directory.
void BlockFiles(sandbox::Appliance &a, const std::string &blockDir, const std::string &size, int rotational)
{
    // size counts 512-byte sectors, as the records show: 7814037168 gives 4000787030016 bytes and
    // 31260672 gives 16005464064.
    a.writeFile(blockDir + "/size", size);
    a.writeFile(blockDir + "/queue/logical_block_size", "512\n");
    a.writeFile(blockDir + "/queue/rotational", std::to_string(rotational) + "\n");
}

// pciepath and ata_port_no pair with an Ahci node of the tree, so 00:17.0 and 1 put sata1 in
// internal_slot@1. The model is read trimmed: "  VLM-HD4T  " prints as VLM-HD4T.
void SataDisk(sandbox::Appliance &a, const std::string &name, int n, const sandbox::KeyValues &info,
              const std::string &size, const std::string &model)
{
    std::string dir = slottest::SataDeviceDir("/sys/devices/pci0000:00/ctl-" + name, n);
    slottest::SysDisk(a, name, dir, info);
    BlockFiles(a, dir + "/block/" + name, size, 1);
    a.writeFile(dir + "/model", model + "\n");
    a.writeFile(dir + "/vendor", "ATA     \n");
}

// Every USB disk gets the same 31260672-sector size and model; only usb_path decides its slot.
void UsbDisk(sandbox::Appliance &a, const std::string &name, const std::string &usbPath)
{
    std::string dir = "/sys/devices/pci0000:00/0000:00:14.0/" + name + "/host0/target0:0:0/0:0:0:0";
    slottest::SysDisk(a, name, dir, {{"usb_path", usbPath}});
    BlockFiles(a, dir + "/block/" + name, "31260672\n", 1);
    a.writeFile(dir + "/model", "Flash Drive\n");
    a.writeFile(dir + "/vendor", "Generic \n");
}

// Identify data with the model number padded with blanks, as controllers give it.
std::string IdentifyBlock(const std::string &model)
{
    // The model must be at most 40 characters, or the padding length wraps around and the string
    // constructor throws. It fills bytes 24 to 63 of a 4096-byte block, and the NVMe records keep
    // its trailing blanks, as the bracketed models show.
    std::string block(4096, '\0');
    block[0] = '\x4d';
    block[1] = '\x14';
    std::string field = model + std::string(40 - model.size(), ' ');
    block.replace(24, 40, field);
    return block;
}

void NVMeModelDisk(sandbox::Appliance &a, const std::string &name, const std::string &root, const std::string &model)
{
    // The search for n starts at 4 to pass the one in "nvme". For nvme0n1 it finds position 5,
    // giving controller nvme0.
    std::string ctrl = name.substr(0, name.find('n', 4));
    std::string nvmeDir = "/sys/devices/pci0000:00/" + root + "/0000:0a:00.0/nvme/" + ctrl;
    slottest::SysBlock(a, name, nvmeDir + "/" + name, "..");
    // The root before the comma matches pcie_root in the tree. 0000:00:1d.0 puts nvme0n1 in
    // nvme_slot@1, container 1, and 0000:00:1c.0 puts nvme1n1 in the cache slot, container 32.
    a.keyValueFile(nvmeDir + "/velm_block_info", {{"pciepath", root + ",0000:0a:00.0"}});
    BlockFiles(a, nvmeDir + "/" + name, "1953525168\n", 0);
    // The tool script prints this file when asked for --id-ctrl on this disk.
    a.writeFile("/.sandbox/nvme/" + name + ".--id-ctrl", IdentifyBlock(model));
}

void EnumAppliance(sandbox::Appliance &a, bool internalDisks = true)
{
    slottest::WriteModelTree(a, EnumTree());
    a.systemInfo({{"supportnvme", "yes"}, {"upnpmodelname", "VX-4200"}});
    // The script prints /.sandbox/nvme/<base name of its third argument>.<first argument> when
    // that file exists and exits 0 either way, so a query with no prepared file succeeds with
    // empty output.
    a.fakeToolScript(VELM_NVME_TOOL, "f=/.sandbox/nvme/$(basename \"$3\").$1\n[ -f \"$f\" ] && cat \"$f\"\nexit 0\n");
    // Without internal disks, sata1, sata2 and nvme0n1 are left out, which the
    // WithoutInternalDisks test relies on.
    if (internalDisks) {
        SataDisk(a, "sata1", 1, {{"pciepath", "00:17.0"}, {"ata_port_no", "1"}}, "7814037168\n", "  VLM-HD4T  ");
        SataDisk(a, "sata2", 2, {{"pciepath", "00:17.0"}, {"ata_port_no", "2"}}, "lots\n", "VLM-HD8T");
        NVMeModelDisk(a, "nvme0n1", "0000:00:1d.0", "Fast NVMe 1TB");
    }
    SataDisk(a, "sata3", 3, {{"pciepath", "00:1f.2"}, {"ata_port_no", "0"}}, "976773168\n", "VLM-HD12T");
    SataDisk(a, "sata4", 4, {{"pciepath", "00:12.0"}, {"ata_port_no", "1"}}, "234441648\n", "System SSD");
    NVMeModelDisk(a, "nvme1n1", "0000:00:1c.0", "Cache NVMe 512GB");
    // sata5 sits behind the cable port with pmp_link 1. It gets a location and port type 3, but no
    // record in any enumeration below.
    SataDisk(a, "sata5", 5,
             {{"pciepath", "00:1f.3"}, {"ata_port_no", "3"}, {"is_velm_pmp", "1"}, {"unique", "EBX-B03"},
              {"EMID", "1"}, {"pmp_link", "1"}},
             "976773168\n", "Unit Disk");
    UsbDisk(a, "usb1", "1-1");
    UsbDisk(a, "usb2", "2-2.1");
}

// Prints name, path, the five location fields, size, logical block size, temperature, secure-erase
// state and model, in the form of the expected texts; the brackets show blanks kept in a model.
void PrintRecord(const DiskInfo *d)
{
    const DiskLocation &l = d->location;
    printf("%s %s %d/%d/%d/%d/%d %llu %d %d %d [%s]\n", d->name, d->path, l.index, l.container, l.containerIndex,
           l.partition, l.slot, static_cast<unsigned long long>(d->size), d->logicalBlockSize, d->temperature,
           d->secureErasing, d->model);
}

// Frees the list after printing it, so callers must not touch it again; a null list prints only
// the header.
void PrintList(const char *what, int rc, DiskList *list)
{
    printf("%s %d\n", what, rc);
    for (DiskList *n = list; n != nullptr; n = n->next) {
        printf("  ");
        PrintRecord(n->info);
    }
    VELMDiskListFree(list);
}

// A null mask sends a null filter pointer, not a filter holding null; the next test shows that
// both list everything.
void Enum(const char *what, const int *mask)
{
    DiskEnumFilter filter = {mask};
    DiskList *list = nullptr;
    int rc = DiskInfoEnum(mask != nullptr ? &filter : nullptr, &list);
    PrintList(what, rc, list);
}

// Eight records for nine disks: sata5, behind the expansion unit, has a location but no record.
const char kLiveAll[] =
    "all 8\n"
    "  nvme0n1 /dev/nvme0n1 1/1/0/0/0 1000204886016 512 -1 0 [Fast NVMe 1TB                           ]\n"
    "  sata1 /dev/sata1 1/1/0/0/-1 4000787030016 512 -1 0 [VLM-HD4T]\n"
    "  sata2 /dev/sata2 2/1/0/0/-1 0 512 -1 0 [VLM-HD8T]\n"
    "  nvme1n1 /dev/nvme1n1 2/32/0/0/0 1000204886016 512 -1 0 [Cache NVMe 512GB                        ]\n"
    "  usb1 /dev/usb1 1/4/0/0/-1 16005464064 512 0 0 [Flash Drive]\n"
    "  usb2 /dev/usb2 2/4/0/0/-1 16005464064 512 0 0 [Flash Drive]\n"
    "  sata3 /dev/sata3 1/8/0/0/-1 500107862016 512 -1 0 [VLM-HD12T]\n"
    "  sata4 /dev/sata4 1/128/0/0/-1 120034123776 512 -1 0 [System SSD]\n";

TEST(DiskEnum, LocationsOfEveryKindOfDisk)
{
    sandbox::Appliance a;
    EnumAppliance(a);
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // Paths come with and without /dev and with partitions. A suffix that is no number, as
            // in sata1px, gives partition -1, and sata9 names no disk.
            for (const char *d : {"sata1", "/dev/sata2p3", "/dev/sata1px", "sata3", "sata4p1", "nvme0n1",
                                  "/dev/nvme1n1p2", "usb2p1", "/dev/usb1", "sata5", "sata9", "/devsata1"}) {
                // -7 in every field shows which fields a failing call leaves alone; for sata9 all
                // five stay.
                DiskLocation loc = {-7, -7, -7, -7, -7};
                int rc = VELMDiskPathLocationGet(d, &loc);
                int container = -7;
                int crc = VELMDiskContainerGet(d, &container);
                // The device index is zero-based within the container for SATA and USB disks, one
                // less than the location index: sata2 at 2 gives 1, and so does sata5 at 2. NVMe
                // and unknown disks give -1. The port type is the number the per-type enumeration
                // takes: 1 internal, 2 eSATA, 3 expansion unit, 4 USB, 7 cache NVMe, 11 system,
                // and 0 when unknown.
                printf("%s %d %d/%d/%d/%d/%d port %d container %d %d index %d\n", d, rc, loc.index, loc.container,
                       loc.containerIndex, loc.partition, loc.slot, VELMExternalDiskPortCheck(d), crc, container,
                       VELMDiskDevIndexGet(d));
            }
            // The unit that holds a disk.
            for (const char *d : {"sata5", "sata1", "sata9"}) {
                // A disk in the appliance itself fills the buffer only when wantHost is 1, with
                // VX-4200, the upnpmodelname from system info; with 0 the call returns 0 and
                // leaves kept. sata5 gets Enclosure-2 either way, and the unknown sata9 fails with
                // -1.
                for (int wantHost : {0, 1}) {
                    char name[32] = "kept";
                    char model[32] = "kept";
                    int rc = VELMDiskLocateHostGet(d, name, sizeof(name), wantHost);
                    int mrc = VELMDiskLocateHostModelGet(d, model, sizeof(model), wantHost);
                    printf("%s host %d: %d [%s] %d [%s]\n", d, wantHost, rc, name, mrc, model);
                }
            }
            DiskLocation loc;
            // A null path, a null location and a null path for the container each fail with -1.
            printf("args %d %d %d\n", VELMDiskPathParse(nullptr, &loc), VELMDiskPathParse("sata1", nullptr),
                   VELMDiskContainerGet(nullptr, &loc.index));
        },
        &syslog);
    EXPECT_EQ(out,
              "sata1 0 1/1/0/0/-1 port 1 container 0 1 index 0\n"
              "/dev/sata2p3 0 2/1/0/3/-1 port 1 container 0 1 index 1\n"
              "/dev/sata1px 0 1/1/0/-1/-1 port 1 container 0 1 index 0\n"
              "sata3 0 1/8/0/0/-1 port 2 container 0 8 index 0\n"
              "sata4p1 0 1/128/0/1/-1 port 11 container 0 128 index 0\n"
              "nvme0n1 0 1/1/0/0/0 port 1 container 0 1 index -1\n"
              "/dev/nvme1n1p2 0 2/32/0/2/0 port 7 container 0 32 index -1\n"
              "usb2p1 0 2/4/0/1/-1 port 4 container 0 4 index 1\n"
              "/dev/usb1 0 1/4/0/0/-1 port 4 container 0 4 index 0\n"
              "sata5 0 2/2/2/0/-1 port 3 container 0 2 index 1\n"
              "sata9 -1 -7/-7/-7/-7/-7 port 0 container -1 -7 index -1\n"
              // "/dev" without its slash stays part of the name.
              "/devsata1 -1 -7/-7/-7/-7/-7 port 0 container -1 -7 index -1\n"
              "sata5 host 0: 0 [Enclosure-2] 0 [Enclosure-2]\n"
              "sata5 host 1: 0 [Enclosure-2] 0 [Enclosure-2]\n"
              "sata1 host 0: 0 [kept] 0 [kept]\n"
              "sata1 host 1: 0 [VX-4200] 0 [VX-4200]\n"
              "sata9 host 0: -1 [kept] -1 [kept]\n"
              "sata9 host 1: -1 [kept] -1 [kept]\n"
              "args -1 -1 -1\n")
        << sandbox::allLines(syslog);
    // The unknown sata9 and the unit lookup for sata5 are each expected as a line in syslog.
    EXPECT_EQ(notLogged(syslog, {" Failed to get ebox name of disk: sata5",
                                 " bad paramters: unknown device, disk path: sata9"}), kAllLogged);
}

TEST(DiskEnum, ByContainerAndPortType)
{
    sandbox::Appliance a;
    EnumAppliance(a);
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            Enum("all", nullptr);
            // A filter whose mask is null lists all 8 disks, like a null filter. Only the count is
            // shown: PrintList gets a null list and frees nothing, so the real list is freed on
            // the next line.
            DiskEnumFilter empty = {nullptr};
            DiskList *list = nullptr;
            PrintList("null mask", DiskInfoEnum(&empty, &list) == 8 ? 1 : 0, nullptr);
            VELMDiskListFree(list);
            // The mask is a set of container bits tested against each record's container. 0xa3 is
            // 0x80|0x20|0x02|0x01 and keeps containers 128, 32 and 1. 0x08 keeps the eSATA disk,
            // and 0x10 matches nothing, giving a count of 0.
            const int a3 = 0xa3;
            Enum("0xa3", &a3);
            const int esata = 0x08;
            Enum("0x08", &esata);
            const int other = 0x10;
            Enum("0x10", &other);
            // Without a place for the list the call fails with -1.
            printf("out %d\n", DiskInfoEnum(nullptr, nullptr));
            // Of types 1 to 11 and 0, types 8, 9, 10 and 0 fail with -1, while 5 and 6 succeed
            // with no names. Each call fills its own list, which is freed after printing.
            for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}) {
                SzList *names = QARNCSzListAlloc(512);
                int rc = VELMExternalDiskPortEnum(type, &names);
                printf("type %d %d:", type, rc);
                for (int i = 0; i < names->nItem; ++i) {
                    printf(" %s", QARNCSzListGet(names, i));
                }
                printf("\n");
                QARNCSzListFree(names);
            }
            // Globs with a set of port types, without one, and bad arguments.
            SzList *patterns = QARNCSzListAlloc(512);
            QARNCSzListPush(&patterns, "/sys/block/sata*");
            QARNCSzListPush(&patterns, "/sys/block/none*");
            QARNCSzListPush(&patterns, "/sys/block/usb1");
            // Globbing sata*, none* and usb1 while keeping eSATA and system disks gives sata3 and
            // sata4; none* matches nothing and adds nothing.
            const int two[] = {DiskPortEsata, DiskPortSystem};
            struct GlobCase {
                const char *what;
                const SzList *patterns;
                const int *types;
                int count;
            };
            SzList *empty2 = QARNCSzListAlloc(512);
            // types and count must agree: an array with count 0, or a count with no array, fails
            // with -1. A null array with count 0 keeps every globbed disk, sata5 included, and an
            // empty pattern list succeeds with no names.
            for (GlobCase c : {GlobCase{"two types", patterns, two, 2}, GlobCase{"any", patterns, nullptr, 0},
                               GlobCase{"no patterns", empty2, two, 2}, GlobCase{"array without length", patterns, two, 0},
                               GlobCase{"length without array", patterns, nullptr, 1},
                               GlobCase{"null patterns", nullptr, nullptr, 0}}) {
                SzList *names = QARNCSzListAlloc(512);
                int rc = VELMDiskPathGlobAndPortCheck(c.patterns, c.types, c.count, &names);
                printf("glob %s %d:", c.what, rc);
                for (int i = 0; i < names->nItem; ++i) {
                    printf(" %s", QARNCSzListGet(names, i));
                }
                printf("\n");
                QARNCSzListFree(names);
            }
            SzList *none = nullptr;
            // A pointer to a null list and a null pointer both fail with -1.
            printf("glob no list %d %d\n", VELMDiskPathGlobAndPortCheck(patterns, nullptr, 0, &none),
                   VELMDiskPathGlobAndPortCheck(patterns, nullptr, 0, nullptr));
            QARNCSzListFree(patterns);
            QARNCSzListFree(empty2);
            // A disk whose size cannot be read has no record; text counts 0.
            DiskInfo *info = nullptr;
            // A partition path gives the record of its whole disk, so /dev/sata2p1 yields
            // /dev/sata2; this call returns 1.
            printf("sata2 %d", VELMDiskInfoGet("/dev/sata2p1", &info));
            if (info != nullptr) {
                printf(" %s %llu %d\n", info->path, static_cast<unsigned long long>(info->size), info->temperature);
            }
            VELMDiskInfoFree(info);
            // With the size file gone, allocation fails with -1 and info stays null, so the next
            // call starts from null again.
            unlink("/sys/block/sata2/size");
            info = nullptr;
            printf("no size %d %s\n", VELMDiskInfoAlloc("sata2", &info), info == nullptr ? "none" : "record");
            unlink("/sys/block/sata3/queue/logical_block_size");
            printf("no block size %d %s\n", VELMDiskInfoAlloc("sata3", &info), info == nullptr ? "none" : "record");
            // sata2 and sata3 have lost their files, so both drop out and 6 records remain.
            Enum("after", nullptr);
        },
        &syslog);
    EXPECT_EQ(out, std::string(kLiveAll) +
                       "null mask 1\n"
                       "0xa3 5\n"
                       "  nvme0n1 /dev/nvme0n1 1/1/0/0/0 1000204886016 512 -1 0 [Fast NVMe 1TB                           ]\n"
                       "  sata1 /dev/sata1 1/1/0/0/-1 4000787030016 512 -1 0 [VLM-HD4T]\n"
                       "  sata2 /dev/sata2 2/1/0/0/-1 0 512 -1 0 [VLM-HD8T]\n"
                       "  nvme1n1 /dev/nvme1n1 2/32/0/0/0 1000204886016 512 -1 0 [Cache NVMe 512GB                        ]\n"
                       "  sata4 /dev/sata4 1/128/0/0/-1 120034123776 512 -1 0 [System SSD]\n"
                       "0x08 1\n"
                       "  sata3 /dev/sata3 1/8/0/0/-1 500107862016 512 -1 0 [VLM-HD12T]\n"
                       "0x10 0\n"
                       "out -1\n"
                       "type 1 0: nvme0n1 sata1 sata2\n"
                       "type 2 0: sata3\n"
                       "type 3 0: sata5\n"
                       "type 4 0: usb1 usb2\n"
                       "type 5 0:\n"
                       "type 6 0:\n"
                       "type 7 0: nvme1n1\n"
                       "type 8 -1:\n"
                       "type 9 -1:\n"
                       "type 10 -1:\n"
                       "type 11 0: sata4\n"
                       "type 0 -1:\n"
                       "glob two types 0: sata3 sata4\n"
                       "glob any 0: sata1 sata2 sata3 sata4 sata5 usb1\n"
                       "glob no patterns 0:\n"
                       "glob array without length -1:\n"
                       "glob length without array -1:\n"
                       "glob null patterns -1:\n"
                       "glob no list -1 -1\n"
                       "sata2 1 /dev/sata2 0 -1\n"
                       "no size -1 none\n"
                       "no block size -1 none\n"
                       "after 6\n"
                       "  nvme0n1 /dev/nvme0n1 1/1/0/0/0 1000204886016 512 -1 0 [Fast NVMe 1TB                           ]\n"
                       "  sata1 /dev/sata1 1/1/0/0/-1 4000787030016 512 -1 0 [VLM-HD4T]\n"
                       "  nvme1n1 /dev/nvme1n1 2/32/0/0/0 1000204886016 512 -1 0 [Cache NVMe 512GB                        ]\n"
                       "  usb1 /dev/usb1 1/4/0/0/-1 16005464064 512 0 0 [Flash Drive]\n"
                       "  usb2 /dev/usb2 2/4/0/0/-1 16005464064 512 0 0 [Flash Drive]\n"
                       "  sata4 /dev/sata4 1/128/0/0/-1 120034123776 512 -1 0 [System SSD]\n");
    // The unknown port types and the two failed reads each leave their line in syslog.
    EXPECT_EQ(notLogged(syslog, {"disk port type doesn't exist", " Failed to get disk information sata2",
                                 " Fail to get disk logical block size"}), kAllLogged);
}

TEST(DiskEnum, WithoutInternalDisks)
{
    struct Case {
        sandbox::KeyValues info;
        const char *expected;
    };
    // With no internal disk the enumeration fails with -1 and gives no list, unless system info
    // sets plugnest or root_on_isolated_disk to yes. Then the five other disks are listed, with
    // usb1 second.
    const Case cases[] = {
        {{}, "-1 none\n"},
        {{{"plugnest", "yes"}}, "5 usb1\n"},
        {{{"root_on_isolated_disk", "yes"}}, "5 usb1\n"},
    };
    for (const Case &c : cases) {
        sandbox::Appliance a;
        EnumAppliance(a, false);
        a.systemInfo(c.info);
        std::string out = runPrinting(a, [] {
            DiskList *list = nullptr;
            int rc = DiskInfoEnum(nullptr, &list);
            // next is read only when a list came back; the five expected records make it non-null.
            printf("%d %s\n", rc, list == nullptr ? "none" : list->next->info->name);
            VELMDiskListFree(list);
        });
        EXPECT_EQ(out, c.expected);
    }
}

// ---- the hardware event daemon's cache ----

DiskEnumCacheRecord Record(const char *name, int container, uint64_t size)
{
    // Index 4, temperature 33 and block size 4096 match no live disk, so a record printed with
    // them came from the cache. The struct is zeroed first so the text fields and any padding are
    // set before it is written out as bytes.
    DiskEnumCacheRecord r;
    memset(&r, 0, sizeof(r));
    r.index = 4;
    r.slot = -1;
    r.container = container;
    r.containerIndex = 0;
    r.partition = 0;
    snprintf(r.name, sizeof(r.name), "%s", name);
    snprintf(r.path, sizeof(r.path), "/dev/%s", name);
    snprintf(r.model, sizeof(r.model), "Cached %s", name);
    memset(r.reserved, 0xee, sizeof(r.reserved));
    r.size = size;
    r.temperature = 33;
    r.logicalBlockSize = 4096;
    return r;
}

// Lays the records end to end as raw bytes and appends extra z bytes, so a file need not be a
// whole number of records. Two records plus one extra byte make the 625 bytes noted below, 312 per
// record.
std::string Bytes(const std::vector<DiskEnumCacheRecord> &records, size_t extra = 0)
{
    std::string s(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(DiskEnumCacheRecord));
    return s + std::string(extra, 'z');
}

// A stand-in for the hardware event daemon: a process whose command line is "qolmd".
pid_t StartDaemon()
{
    // The child runs sleep for 60 seconds with qolmd as its command line; _exit(127) is reached
    // only if exec fails. The parent waits 100 ms so the process exists before the next call looks
    // for it.
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "qolmd", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    usleep(100000);
    return pid;
}

// waitpid returns once the killed process is gone, so the calls after this one see no qolmd.
void StopDaemon(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Works like Enum, but through the cached enumeration.
void Cached(const char *what, const int *mask)
{
    DiskEnumFilter filter = {mask};
    DiskList *list = nullptr;
    int rc = VELMDiskInfoEnumCached(mask != nullptr ? &filter : nullptr, &list);
    PrintList(what, rc, list);
}

// Returns each path starting with /tmp/enumlist_det, each followed by a blank, or an empty string
// when none match.
std::string Temporaries()
{
    glob_t g;
    std::string s;
    if (glob("/tmp/enumlist_det*", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) {
            s += std::string(g.gl_pathv[i]) + " ";
        }
    }
    globfree(&g);
    return s;
}

TEST(DiskEnumCache, TrustedOnlyWhileTheDaemonRunsAndOwnedByRoot)
{
    sandbox::Appliance a;
    EnumAppliance(a);
    // sata7 in container 8 has no disk behind it, so it can come only from the cache.
    DiskEnumCacheRecord odd = Record("sata7", 8, 1024);
    // Unterminated texts: every byte of each field set.
    memset(odd.name, 'N', sizeof(odd.name));
    memset(odd.path, 'P', sizeof(odd.path));
    memset(odd.model, 'M', sizeof(odd.model));
    // The trailing z is ignored and both records are read back. The short image of 311 bytes is
    // one byte less than a record.
    a.writeFile("/.sandbox/two", Bytes({Record("sata5", 1, 2048), odd}, 1));      // 625 bytes
    a.writeFile("/.sandbox/short", Bytes({Record("sata5", 1, 2048)}).substr(0, 311));
    a.writeFile("/.sandbox/esata", Bytes({Record("sata6", 8, 2048)}));
    a.writeFile(SZF_ENUM_DETAIL_LIST, Bytes({Record("sata5", 1, 2048), odd}, 1));
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // Puts a prepared image at the cache path with mode 0644, the mode the cached reading
            // accepts, as the "two" case shows.
            auto install = [](const char *from) {
                unlink(SZF_ENUM_DETAIL_LIST);
                std::string cmd = std::string("cp ") + from + " " SZF_ENUM_DETAIL_LIST;
                if (system(cmd.c_str()) != 0) {
                    printf("cp failed\n");
                }
                chmod(SZF_ENUM_DETAIL_LIST, 0644);
            };
            const int internal = 0x01;
            const int a3 = 0xa3;
            // With no qolmd process the cache is not read: the live enumeration answers, giving 3
            // internal disks for mask 0x01.
            Cached("no daemon", &internal);
            pid_t daemon = StartDaemon();
            // Now the cache answers: sata5 with its cached fields, and sata7, whose texts are cut
            // at 15, 127 and 127 characters. Mask 0xa3 keeps only sata5, in container 1.
            Cached("two", nullptr);
            Cached("two 0xa3", &a3);
            // Each of the following cases falls back to the live 3 disks: a file shorter than one
            // record, a cache with no record matching the mask, another owner, mode 0666, and a
            // symbolic link.
            install("/.sandbox/short");
            Cached("311 bytes", &internal);
            install("/.sandbox/esata");
            Cached("none matching", &internal);
            install("/.sandbox/two");
            chown(SZF_ENUM_DETAIL_LIST, 1000, 0);
            Cached("other owner", &internal);
            install("/.sandbox/two");
            chmod(SZF_ENUM_DETAIL_LIST, 0666);
            Cached("mode 0666", &internal);
            install("/.sandbox/two");
            rename(SZF_ENUM_DETAIL_LIST, "/tmp/good");
            symlink("/tmp/good", SZF_ENUM_DETAIL_LIST);
            Cached("link", &internal);
            // A null list pointer fails with -1.
            printf("args %d\n", VELMDiskInfoEnumCached(nullptr, nullptr));
            StopDaemon(daemon);
        },
        &syslog);
    const std::string liveInternal =
        "  nvme0n1 /dev/nvme0n1 1/1/0/0/0 1000204886016 512 -1 0 [Fast NVMe 1TB                           ]\n"
        "  sata1 /dev/sata1 1/1/0/0/-1 4000787030016 512 -1 0 [VLM-HD4T]\n"
        "  sata2 /dev/sata2 2/1/0/0/-1 0 512 -1 0 [VLM-HD8T]\n";
    EXPECT_EQ(out, "no daemon 3\n" + liveInternal +
                       "two 2\n"
                       "  sata5 /dev/sata5 4/1/0/0/-1 2048 4096 33 0 [Cached sata5]\n"
                       "  NNNNNNNNNNNNNNN " + std::string(127, 'P') + " 4/8/0/0/-1 1024 4096 33 0 [" +
                       std::string(127, 'M') + "]\n"
                       "two 0xa3 1\n"
                       "  sata5 /dev/sata5 4/1/0/0/-1 2048 4096 33 0 [Cached sata5]\n"
                       "311 bytes 3\n" + liveInternal + "none matching 3\n" + liveInternal + "other owner 3\n" +
                       liveInternal + "mode 0666 3\n" + liveInternal + "link 3\n" + liveInternal + "args -1\n");
}

TEST(DiskEnumCache, SavedWholeOrNotAtAll)
{
    sandbox::Appliance a;
    EnumAppliance(a);
    a.writeFile("/etc/victim", "keep\n");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // A link at the temporary name points outside /tmp. The save still returns 0, and
            // /etc/victim keeps its text, as checked at the end.
            symlink("/etc/victim", "/tmp/enumlist_det.tmp");
            printf("save %d\n", VELMDiskInfoEnumSave(nullptr));
            struct stat st;
            // lstat reports a link itself rather than its target. The saved cache is a regular
            // file of 2496 bytes, 8 records of 312, with mode 644 and owner uid 0.
            lstat(SZF_ENUM_DETAIL_LIST, &st);
            printf("file %lld mode %o uid %d\n", static_cast<long long>(st.st_size), st.st_mode & 07777,
                   static_cast<int>(st.st_uid));
            printf("left: %s\n", Temporaries().c_str());
            // The cache is believed while the daemon runs, even after the disks changed.
            FILE *fp = fopen("/sys/block/sata1/size", "w");
            // 8 sectors read live as 4096 bytes, while the cached record below keeps
            // 4000787030016.
            fputs("8\n", fp);
            fclose(fp);
            pid_t daemon = StartDaemon();
            Cached("cached", nullptr);
            StopDaemon(daemon);
            const int internal = 0x01;
            // After the daemon stops, the live enumeration answers and sata1 shows its new size.
            Cached("live", &internal);

            // A write cut short by the file-size limit keeps the old cache.
            std::string before;
            {
                FILE *in = fopen(SZF_ENUM_DETAIL_LIST, "rb");
                char buf[4096];
                size_t n = fread(buf, 1, sizeof(buf), in);
                before.assign(buf, n);
                fclose(in);
            }
            // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the
            // process.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit old;
            getrlimit(RLIMIT_FSIZE, &old);
            struct rlimit small = old;
            // 1000 bytes is less than the 2496 a full save writes, so the save fails with -1.
            small.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &small);
            printf("cut %d\n", VELMDiskInfoEnumSave(nullptr));
            // The old limit comes back before any other file is written.
            setrlimit(RLIMIT_FSIZE, &old);
            {
                FILE *in = fopen(SZF_ENUM_DETAIL_LIST, "rb");
                char buf[4096];
                size_t n = fread(buf, 1, sizeof(buf), in);
                fclose(in);
                printf("old cache %s\n", std::string(buf, n) == before ? "intact" : "changed");
            }
            // The cut save leaves no other temporary file behind.
            printf("left: %s\n", Temporaries().c_str());
            // Another user's directory in the rename's way is moved aside whole.
            unlink(SZF_ENUM_DETAIL_LIST);
            // uid 1000 and a file inside make the directory another user's and not empty. The save
            // still returns 0, and the glob below finds that file under one moved-aside name.
            mkdir(SZF_ENUM_DETAIL_LIST, 0755);
            fclose(fopen(SZF_ENUM_DETAIL_LIST "/inside", "w"));
            chown(SZF_ENUM_DETAIL_LIST, 1000, 1000);
            printf("dir %d\n", VELMDiskInfoEnumSave(nullptr));
            printf("left: %s\n", Temporaries().c_str());
            glob_t aside;
            // glob fails when nothing matches; then no aside line is printed and the expected text
            // no longer matches.
            if (glob("/tmp/.foreign-enumlist_det.*/inside", 0, nullptr, &aside) == 0) {
                printf("aside %zu\n", aside.gl_pathc);
                globfree(&aside);
            }
            // A hibernation check that reads no temperature at all.
            DiskHibernationCheck quiet = {1, nullptr, nullptr};
            // The save still returns 0 with this check.
            printf("quiet %d\n", VELMDiskInfoEnumSave(&quiet));
        },
        &syslog);
    EXPECT_EQ(out,
              "save 0\n"
              "file 2496 mode 644 uid 0\n"
              "left: /tmp/enumlist_det /tmp/enumlist_det.tmp \n"
              "cached 8\n"
              "  nvme0n1 /dev/nvme0n1 1/1/0/0/0 1000204886016 512 -1 0 [Fast NVMe 1TB                           ]\n"
              "  sata1 /dev/sata1 1/1/0/0/-1 4000787030016 512 -1 0 [VLM-HD4T]\n"
              "  sata2 /dev/sata2 2/1/0/0/-1 0 512 -1 0 [VLM-HD8T]\n"
              "  nvme1n1 /dev/nvme1n1 2/32/0/0/0 1000204886016 512 -1 0 [Cache NVMe 512GB                        ]\n"
              "  sata4 /dev/sata4 1/128/0/0/-1 120034123776 512 -1 0 [System SSD]\n"
              "  usb1 /dev/usb1 1/4/0/0/-1 16005464064 512 0 0 [Flash Drive]\n"
              "  usb2 /dev/usb2 2/4/0/0/-1 16005464064 512 0 0 [Flash Drive]\n"
              "  sata3 /dev/sata3 1/8/0/0/-1 500107862016 512 -1 0 [VLM-HD12T]\n"
              "live 3\n"
              "  nvme0n1 /dev/nvme0n1 1/1/0/0/0 1000204886016 512 -1 0 [Fast NVMe 1TB                           ]\n"
              "  sata1 /dev/sata1 1/1/0/0/-1 4096 512 -1 0 [VLM-HD4T]\n"
              "  sata2 /dev/sata2 2/1/0/0/-1 0 512 -1 0 [VLM-HD8T]\n"
              "cut -1\n"
              "old cache intact\n"
              "left: /tmp/enumlist_det /tmp/enumlist_det.tmp \n"
              "dir 0\n"
              "left: /tmp/enumlist_det /tmp/enumlist_det.tmp \n"
              "aside 1\n"
              "quiet 0\n");
    // The file behind the link keeps its text.
    EXPECT_EQ(a.readFile("/etc/victim"), "keep\n");
    EXPECT_TRUE(logged(syslog, " A foreign entry at /tmp/enumlist_det was moved aside to /tmp/.foreign-enumlist_det."));
}

}  // namespace
