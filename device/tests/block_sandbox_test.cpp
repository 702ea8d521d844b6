// Disk names, device-mapper devices and block info, in the sandbox
// appliance against a /sys laid out as files and links, with a fixture
// "/proc/devices".
#include "velm.h"
#include "slot_internal.h"

#include "sandbox_print.h"
#include "slot_fixture.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::logged;
using sandbox::runPrinting;

// VELMDevPartition drops a leading "/dev/", writes the disk part to disk and returns the partition
// number after the last 'p'; a name with no number comes back whole with 0. For example, "loop1"
// gives "loo" and 1, "sata1p" gives "sata1" and 0, and an empty name gives -1.
TEST(DevName, PartitionSplitAndDiskName)
{
    struct Case {
        const char *name;
        int size;
        int partition;
        const char *disk;
    };
    // Here size is the buffer size passed in and partition is the expected return.
    const std::vector<Case> partitions = {
        {"/dev/sata1p3", 32, 3, "sata1"},
        {"sata2", 32, 0, "sata2"},
        {"nvme0n1p2", 32, 2, "nvme0n1"},
        {"loop1", 32, 1, "loo"},
        {"p3", 32, 0, ""},
        {"/dev/p", 32, 0, ""},
        {"/devsata1p2", 32, 2, "/devsata1"},   // no "/dev/" to skip
        {"usb12p1", 4, 0, "usb"},          // only size - 1 characters are scanned
        {"sata1p", 32, 0, "sata1"},
        {"", 32, -1, ""},
        {"/dev/", 32, -1, ""},
    };
    for (const Case &c : partitions) {
        SCOPED_TRACE(c.name);
        char disk[32];
        // Filling the buffer with 'x' makes the string check fail unless the call writes a
        // terminator, even in the -1 cases, where disk must come back empty.
        memset(disk, 'x', sizeof(disk));
        EXPECT_EQ(VELMDevPartition(c.name, disk, c.size), c.partition);
        EXPECT_STREQ(disk, c.disk);
    }
    char disk[32];
    // A stale error is set first, so the check below shows that the null name set
    // VelmErrBadParameter itself.
    QARNCErrSet(0, "earlier", 1);
    EXPECT_EQ(VELMDevPartition(nullptr, disk, 32), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(VELMDevPartition("sata1", nullptr, 32), -1);
    EXPECT_EQ(VELMDevPartition("sata1", disk, 0), -1);

    // Here partition holds VELMDevNameGet's return, and the size must hold the whole path plus its
    // terminator: "/dev/sata1p3" has 12 characters, so 12 fails and 13 gives "sata1".
    const std::vector<Case> names = {
        {"/dev/sata1p3", 32, 0, "sata1"},
        {"sata1p3", 8, 0, "sata1"},
        {"/dev/sata1p3", 12, -1, ""},       // the whole path is measured
        {"/dev/sata1p3", 13, 0, "sata1"},
        {"/dev/nvme12n1p11", 16, -1, ""},
        {"/dev/nvme12n1p11", 17, 0, "nvme12n1"},
        {"/dev/", 32, -1, ""},
        {"p1", 32, 0, ""},
    };
    for (const Case &c : names) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.size));
        char out[32] = {};
        EXPECT_EQ(VELMDevNameGet(c.name, out, c.size), c.partition);
        // Output is compared only on success.
        if (c.partition == 0) {
            EXPECT_STREQ(out, c.disk);
        }
    }
    EXPECT_EQ(VELMDevNameGet(nullptr, disk, 32), -1);
    // A negative size is refused just as a null name is.
    EXPECT_EQ(VELMDevNameGet("sata1", disk, -1), -1);
}

// A disk that only holds block info.
void InfoDisk(sandbox::Appliance &a, const std::string &name, const sandbox::KeyValues &info,
              const std::string &dev = "8:0")
{
    // Places the disk under the PCI function at 00:17.0, with dev as its major:minor (8:0 unless
    // given).
    slottest::SysDisk(a, name, "/sys/devices/pci0000:00/0000:00:17.0/" + name, info, dev);
}

void PrintKey(const char *key, const char *device, int size = 4096)
{
    // The buffer and the error code start with values that no call here produces, so what is
    // printed comes from the call.
    char buf[4096] = "untouched";
    QARNCErrSet(0, "earlier", 1);
    int rc = VELMBlockInfoGet(key, buf, size, device);
    if (rc == 0) {
        // Success prints the value in brackets; failure prints the return and the error code as
        // four hex digits.
        printf("%s %s 0 [%s]\n", device, key, buf);
    } else {
        printf("%s %s %d 0x%04X\n", device, key, rc, QARNCErrGet());
    }
}

// Expected lookup order is the disk's sysfs velm_block_info, then the /tmp/block snapshot, then
// the .remove ticket. A readable sysfs file is final even without the key, so phy gives 0x2000
// despite both copies. A copy owned by another user, reached through a symlink or carrying a
// second hard link is passed over: sata4 falls to its ticket, while sata5 and sata6 fail with
// 0x2A00.
TEST(BlockInfo, SysfsSnapshotAndRemoveTicket)
{
    sandbox::Appliance a;
    InfoDisk(a, "sata1", {{"pciepath", "00:17.0"}, {"ata_port_no", "1"}, {"form_factor", "satadom"},
                          {"unique", "EBX-B03"}, {"quoted", ""}});
    // Appends a key with nothing after '=', which is expected to read as not found (0x2000).
    a.writeFile("/sys/devices/pci0000:00/0000:00:17.0/sata1/velm_block_info",
                a.readFile("/sys/devices/pci0000:00/0000:00:17.0/sata1/velm_block_info") + "empty=\n");
    // Copies that the sysfs file, being readable, must overrule.
    a.keyValueFile("/tmp/block/sata1", {{"phy", "3"}});
    a.keyValueFile("/tmp/block/sata1.remove", {{"phy", "4"}});
    // Gone disks: only their copies are left.
    a.keyValueFile("/tmp/block/sata2", {{"pciepath", "snap"}});
    a.keyValueFile("/tmp/block/sata2.remove", {{"pciepath", "ticket"}});
    a.keyValueFile("/tmp/block/sata3.remove", {{"pciepath", "ticket3"}});
    // Copies that anyone could have planted.
    a.keyValueFile("/tmp/block/sata4", {{"pciepath", "user"}});
    // Ownership by uid 1000 is what should disqualify this snapshot.
    ASSERT_EQ(chown(a.host("/tmp/block/sata4").c_str(), 1000, 1000), 0);
    a.keyValueFile("/tmp/block/sata4.remove", {{"pciepath", "ticket4"}});
    a.keyValueFile("/tmp/real5", {{"pciepath", "linked"}});
    a.symlink("/tmp/real5", "/tmp/block/sata5");
    a.keyValueFile("/tmp/block/sata6", {{"pciepath", "hardlinked"}});
    // The second name gives the snapshot a link count of 2.
    ASSERT_EQ(link(a.host("/tmp/block/sata6").c_str(), a.host("/tmp/other6").c_str()), 0);
    // A device path of 16 characters.
    slottest::SysDisk(a, "nvme12n1", "/sys/devices/pci0000:00/0000:00:1d.0/0000:05:00.0/nvme/nvme12/nvme12n1",
                      {{"pciepath", "00:1d.0,00.0"}}, "259:0");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            PrintKey("ata_port_no", "sata1");
            PrintKey("form_factor", "/dev/sata1p2");
            PrintKey("phy", "sata1");
            PrintKey("empty", "sata1");
            PrintKey("quoted", "sata1");
            // A 4-byte buffer cannot take "EBX-B03", so this call is expected to fail with 0x0100
            // instead of truncating.
            PrintKey("unique", "sata1", 4);
            PrintKey("pciepath", "sata2");
            PrintKey("pciepath", "sata3");
            PrintKey("pciepath", "sata4");
            PrintKey("pciepath", "sata5");
            PrintKey("pciepath", "sata6");
            PrintKey("pciepath", "sata9");
            // The 16-character partition path resolves to disk nvme12n1 and its sysfs info.
            PrintKey("pciepath", "/dev/nvme12n1p11");
            char buf[32] = {};
            // VELMBlockInfoFormFactorGet answers 1 with the value when found, and 0 when not.
            printf("ff %d [%s]\n", VELMBlockInfoFormFactorGet("sata1", buf), buf);
            printf("ff %d\n", VELMBlockInfoFormFactorGet("sata2", buf));
            char unique[5] = {};
            // Unlike VELMBlockInfoGet, VELMBlockInfoUniqueGet with a 5-byte buffer is expected to
            // truncate to "EBX-" and succeed.
            printf("unique %d [%s]\n", VELMBlockInfoUniqueGet("sata1", unique, sizeof(unique)), unique);
            printf("unique %d\n", VELMBlockInfoUniqueGet("sata2", unique, sizeof(unique)));
            printf("bad %d %d\n", VELMBlockInfoGet(nullptr, buf, 32, "sata1"), VELMBlockInfoGet("phy", nullptr, 32, "sata1"));
        },
        &syslog);
    EXPECT_EQ(out,
              "sata1 ata_port_no 0 [1]\n"
              "/dev/sata1p2 form_factor 0 [satadom]\n"
              "sata1 phy -1 0x2000\n"
              "sata1 empty -1 0x2000\n"
              "sata1 quoted 0 []\n"
              "sata1 unique -1 0x0100\n"
              "sata2 pciepath 0 [snap]\n"
              "sata3 pciepath 0 [ticket3]\n"
              "sata4 pciepath 0 [ticket4]\n"
              "sata5 pciepath -1 0x2A00\n"
              "sata6 pciepath -1 0x2A00\n"
              "sata9 pciepath -1 0x2A00\n"
              "/dev/nvme12n1p11 pciepath 0 [00:1d.0,00.0]\n"
              "ff 1 [satadom]\n"
              "ff 0\n"
              "unique 0 [EBX-]\n"
              "unique -1\n"
              "bad -1 -1\n");
    // A readable sysfs file without the key must not fall back, so no snapshot message may appear
    // for sata1.
    EXPECT_FALSE(logged(syslog, "Failed to get phy from /sys/block/sata1/device/velm_block_info, try snapshot"));
    EXPECT_EQ(notLogged(syslog, {"block_info_get.cpp:",
                                 " Failed to get pciepath from /sys/block/sata3/device/velm_block_info, try snapshot",
                                 " Failed to get pciepath from snapshot /tmp/block/sata3, try remove ticket"}),
              kAllLogged);
    EXPECT_TRUE(logged(syslog, " Failed to get pciepath from /sys/block/sata9/device/velm_block_info, snapshot "
                               "/tmp/block/sata9 and remove ticket"));
    EXPECT_TRUE(logged(syslog, " Bad paramter"));
}

// Joins the list's names in sorted order, each after a space, so the expected text does not depend
// on enumeration order; a null list gives an empty string.
std::string Sorted(SzList *list)
{
    std::vector<std::string> names;
    for (int i = 0; list != nullptr && i < list->nItem; ++i) {
        names.push_back(QARNCSzListGet(list, i));
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &n : names) {
        text += " " + n;
    }
    return text;
}

// The pauses of the slave wait, counted; at the third a slave appears.
int gPauses = 0;
const char *gAppearing = nullptr;

// Installed as DmSlaveWaitPause so the wait passes no real time; making gAppearing on the third
// pause lets a slave appear partway through the wait.
void CountingPause()
{
    ++gPauses;
    if (gPauses == 3 && gAppearing != nullptr) {
        mkdir(gAppearing, 0755);
    }
}

// Resets the pause count so each line reports only this device's pauses.
void PrintSlaves(const char *device)
{
    gPauses = 0;
    SzList *list = nullptr;
    int rc = VELMDiskDmSlaveEnum(device, &list);
    printf("%s %d%s pauses %d\n", device, rc, Sorted(list).c_str(), gPauses);
    QARNCSzListFree(list);
}

// Block majors without any device-mapper line.
const char kDevices[] =
    "Character devices:\n  1 mem\n  4 /dev/vc/0\n\nBlock devices:\n  8 sd\n 65 sd\n";
// The 252 entry's name only starts with "device-mapper"; 253 is the exact name and matches the
// "253:N" dev files of the dm devices.
const char kDevicesWithMapper[] =
    "Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n252 device-mapperx\n253 device-mapper\n254 mdp\n";

// Three plain disks and dm-0 to dm-4: dm-0 has one slave, dm-1 two, dm-2 three, dm-3 an empty
// slaves directory and dm-4 none at all.
void MapperDevices(sandbox::Appliance &a)
{
    InfoDisk(a, "sata1", {{"pciepath", "00:17.0"}, {"ata_port_no", "1"}});
    InfoDisk(a, "sata2", {{"pciepath", "00:17.0"}, {"ata_port_no", "2"}});
    InfoDisk(a, "sata3", {{"pciepath", "00:17.0"}, {"ata_port_no", "3"}});
    struct Dm {
        const char *name;
        std::vector<std::string> slaves;
        bool slavesDir;
    };
    for (const Dm &d : {Dm{"dm-0", {"sata2"}, true}, Dm{"dm-1", {"sata1", "sata2"}, true},
                        Dm{"dm-2", {"sata1", "sata2", "sata3"}, true}, Dm{"dm-3", {}, true},
                        Dm{"dm-4", {}, false}}) {
        std::string dir = std::string("/sys/devices/virtual/block/") + d.name;
        a.makeDir(dir);
        // Adding 3 to d.name skips "dm-", so dm-2 gets the dev number "253:2".
        a.writeFile(dir + "/dev", std::string("253:") + (d.name + 3) + "\n");
        if (d.slavesDir) {
            a.makeDir(dir + "/slaves");
        }
        for (const std::string &s : d.slaves) {
            a.makeDir(dir + "/slaves/" + s);
        }
        a.makeDir("/sys/block");
        // A relative link, so /sys/block/dm-N resolves into the virtual block directory.
        a.symlink(std::string("../devices/virtual/block/") + d.name, std::string("/sys/block/") + d.name);
    }
}

// dm-0 is not a dm device while /proc/devices lacks the exact device-mapper line. Once the file
// names it, dm-0 is one, and dm-1 still is after the line is removed again, so the major once
// found is kept. An unknown dm-9 and a null name give 0.
TEST(DeviceMapper, MajorFoundLateAndKept)
{
    sandbox::Appliance a;
    MapperDevices(a);
    a.procFile("devices", kDevices);
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            printf("%d %d\n", VELMDiskIsDmDevice("/dev/dm-0"), VELMDiskIsDmDevice("sata1"));
            FILE *fp = fopen("/proc/devices", "w");
            if (fp != nullptr) {
                fputs(kDevicesWithMapper, fp);
                fclose(fp);
            }
            printf("%d %d\n", VELMDiskIsDmDevice("/dev/dm-0"), VELMDiskIsDmDevice("sata1"));
            fp = fopen("/proc/devices", "w");
            if (fp != nullptr) {
                fputs(kDevices, fp);
                fclose(fp);
            }
            printf("%d %d %d\n", VELMDiskIsDmDevice("dm-1"), VELMDiskIsDmDevice("dm-9"), VELMDiskIsDmDevice(nullptr));
        },
        &syslog);
    EXPECT_EQ(out, "0 0\n1 0\n1 0 0\n");
}

// With multipath on, listed slaves are returned without pauses. dm-2, with three slaves, is
// expected to give -1 after 21 pauses. dm-3's empty directory is waited on until sata3 appears at
// the third pause. dm-4, with no slaves directory, fails without waiting. A partition path gives
// its own disk.
TEST(DeviceMapper, SlaveWaitAndPhysicalDisks)
{
    sandbox::Appliance a;
    MapperDevices(a);
    a.procFile("devices", kDevicesWithMapper);
    a.systemInfo({{"support_multipath", "yes"}});
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            DmSlaveWaitPause = CountingPause;
            for (const char *d : {"/dev/dm-0", "dm-1", "dm-2", "dm-3", "dm-4", "/dev/sata1p1"}) {
                gAppearing = strcmp(d, "dm-3") == 0 ? "/sys/block/dm-3/slaves/sata3" : nullptr;
                PrintSlaves(d);
            }
            char disk[32] = {};
            int rc = VELMDiskDmPhysicalDiskGet("/dev/dm-0", disk, sizeof(disk));
            printf("physical %d %s\n", rc, disk);
            char small[4] = {};
            // A 4-byte buffer holds only "sat", and the call still returns 0.
            rc = VELMDiskDmPhysicalDiskGet("dm-0", small, sizeof(small));
            printf("physical %d %s\n", rc, small);
            printf("physical %d\n", VELMDiskDmPhysicalDiskGet("dm-4", disk, sizeof(disk)));
            SzList *list = nullptr;
            rc = VELMDiskDmSlaveListGet("dm-1", &list);
            printf("list %d%s\n", rc, Sorted(list).c_str());
            QARNCSzListFree(list);
            // Block info of a dm device comes from its physical disk: dm-0's slave sata2 has port
            // 2.
            PrintKey("ata_port_no", "/dev/dm-0");
        },
        &syslog);
    EXPECT_EQ(out,
              "/dev/dm-0 0 sata2 pauses 0\n"
              "dm-1 0 sata1 sata2 pauses 0\n"
              "dm-2 -1 pauses 21\n"
              "dm-3 0 sata3 pauses 3\n"
              "dm-4 -1 pauses 0\n"
              "/dev/sata1p1 0 sata1 pauses 0\n"
              "physical 0 sata2\n"
              "physical 0 sat\n"
              "physical -1\n"
              "list 0 sata1 sata2\n"
              "/dev/dm-0 ata_port_no 0 [2]\n");
    EXPECT_EQ(notLogged(syslog, {"disk_dm_slave_enum.cpp:", " Failed to opendir /sys/block/dm-2/slaves/",
                                 " slave path is not existed: /sys/block/dm-4/slaves/",
                                 " Failed to disk list from multipath device dm-4"}), kAllLogged);
}

// Without support_multipath, the slave list and the physical disk of a dm device are the device
// itself.
TEST(DeviceMapper, WithoutMultipathTheDeviceIsItsOwnDisk)
{
    sandbox::Appliance a;
    MapperDevices(a);
    a.procFile("devices", kDevicesWithMapper);
    std::string out = runPrinting(a, [] {
        DmSlaveWaitPause = CountingPause;
        SzList *list = nullptr;
        int rc = VELMDiskDmSlaveListGet("/dev/dm-1", &list);
        printf("list %d%s\n", rc, Sorted(list).c_str());
        QARNCSzListFree(list);
        char disk[32] = {};
        rc = VELMDiskDmPhysicalDiskGet("/dev/dm-1", disk, sizeof(disk));
        printf("physical %d %s\n", rc, disk);
        printf("bad %d %d\n", VELMDiskDmSlaveListGet(nullptr, &list), VELMDiskDmSlaveEnum("dm-1", nullptr));
    });
    EXPECT_EQ(out, "list 0 dm-1\nphysical 0 dm-1\nbad -1 -1\n");
}

}  // namespace
