// The filesystem functions on the appliance's own "/proc/mounts", and the
// system device path, inside the sandbox appliance.
#include "velm.h"

#include "sandbox_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sandbox::runPrinting;

// Prints the record VELMFSInfoGet gives for path, or "none" with the return code when it gives no
// record. The inode total is reduced to 1 or 0, so the expected text holds whatever inode count
// the volume has. VELMFSInfoFree is called only when a record was given.
void printInfo(const char *path)
{
    FSInfo *info = nullptr;
    int rc = VELMFSInfoGet(path, &info);
    if (info == nullptr) {
        printf("%s rc=%d none\n", path, rc);
        return;
    }
    printf("%s rc=%d dev=%s type=%d access=%d total=%llu avail=%llu inodes=%d\n", info->mountPoint, rc,
           info->device, info->fsType, info->access, static_cast<unsigned long long>(info->totalBytes),
           static_cast<unsigned long long>(info->availBytes), info->totalInodes > 0 ? 1 : 0);
    VELMFSInfoFree(info);
}

// Creates or truncates path and writes n 'x' bytes in a single write. It is true only when the
// open succeeded and that one write took all n bytes, so a short write counts as failure.
bool writeBytes(const char *path, size_t n)
{
    QARNCFd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    std::string data(n, 'x');
    return fd && write(fd.get(), data.data(), n) == static_cast<ssize_t>(n);
}

TEST(FSSandbox, FreeSpaceToTheKilobyte)
{
    sandbox::Appliance a;
    // A volume of 1024 shows as 1048576 bytes in total, so its size is counted in KB. After the
    // 10000-byte file, free space drops by 3 × 4096 = 12288, to 1036288. Asking with the file's
    // own path answers for the filesystem that holds it.
    a.volume("/volume1", 1024);
    std::string out = runPrinting(a, [] {
        printInfo("/volume1");
        printf("avail=%llu\n", static_cast<unsigned long long>(VELMFSGetFSAvailSize("/volume1")));
        // 10000 bytes take three 4 KB pages.
        mkdir("/volume1/dir", 0755);
        writeBytes("/volume1/dir/file", 10000);
        printf("after=%llu\n", static_cast<unsigned long long>(VELMFSGetFSAvailSize("/volume1/dir/file")));
        printInfo("/volume1");
        printInfo("/volume1/dir");   // inside a filesystem, but no mount point
        printInfo("/volume9");       // nothing at all there
    });
    // rc is 1 when a record comes back, and 0 when the path is not a mount point of its own or
    // does not exist.
    EXPECT_EQ(out,
              "/volume1 rc=1 dev=sandbox-volume type=1 access=1 total=1048576 avail=1048576 inodes=1\n"
              "avail=1048576\n"
              "after=1036288\n"
              "/volume1 rc=1 dev=sandbox-volume type=1 access=1 total=1048576 avail=1036288 inodes=1\n"
              "/volume1/dir rc=0 none\n"
              "/volume9 rc=0 none\n");
}

TEST(FSSandbox, OverMountedAndReadOnlyVolumes)
{
    sandbox::Appliance a;
    a.volume("/volume1", 1024);
    // A second volume sits at a nested path; /volume2 is only a directory here and becomes a mount
    // point inside the run.
    a.volume("/volumeUSB1/usbshare", 512);
    a.makeDir("/volume2");
    std::string out = runPrinting(a, [] {
        // What /volume1 shows after the over-mount is the upper filesystem.
        if (mount("upper", "/volume1", "tmpfs", MS_RDONLY, "size=64k") != 0 ||
            mount("second", "/volume2", "tmpfs", 0, "size=128k") != 0) {
            printf("mount failed\n");
            return;
        }
        printInfo("/volume1");
        printInfo("/volume2");
        // Mask 0 lists every /volume mount point, 1 only the read-write ones and 2 only the
        // read-only ones. The list follows mount table order, so /volume1 comes after the USB
        // share because its over-mount line, the one that counts, is later.
        for (int mask : {0, 1, 2}) {
            SzList *list = QARNCSzListAlloc(0);
            FSPathFilter filter{"/volume", mask};
            int rc = VELMFSPathEnum(&filter, &list);
            printf("mask %d rc=%d:", mask, rc);
            for (int i = 0; i < list->nItem; ++i) {
                printf(" %s", QARNCSzListGet(list, i));
            }
            printf("\n");
            QARNCSzListFree(list);
        }
    });
    // The over-mounted /volume1 reports the upper tmpfs: its device name, its 64k size, and access
    // 2 from MS_RDONLY, where the writable /volume2 reports access 1.
    EXPECT_EQ(out,
              "/volume1 rc=1 dev=upper type=1 access=2 total=65536 avail=65536 inodes=1\n"
              "/volume2 rc=1 dev=second type=1 access=1 total=131072 avail=131072 inodes=1\n"
              "mask 0 rc=0: /volumeUSB1/usbshare /volume1 /volume2\n"
              "mask 1 rc=0: /volumeUSB1/usbshare /volume2\n"
              "mask 2 rc=0: /volume1\n");
}

TEST(SysDevicePath, ByTheRaidSwitch)
{
    struct Case {
        const char *supportRaid;   // nullptr: the key is absent
        int size;
        int rc;
        const char *text;
    };
    // Without the key, or with "no", the path is /dev/sata1p1; with "yes" it is /dev/md0. size
    // counts the terminating zero: 13 holds all 12 characters of /dev/sata1p1, 12 cuts it to
    // /dev/sata1p and 5 leaves /dev. A size of 0 or below gives -1 and buf keeps "untouched".
    const Case cases[] = {
        {nullptr, 32, 0, "/dev/sata1p1"},
        {"no", 32, 0, "/dev/sata1p1"},
        {"yes", 32, 0, "/dev/md0"},
        {"yes", 5, 0, "/dev"},
        {nullptr, 13, 0, "/dev/sata1p1"},
        {nullptr, 12, 0, "/dev/sata1p"},
        {"yes", 0, -1, "untouched"},
        {"yes", -1, -1, "untouched"},
    };
    for (const Case &c : cases) {
        sandbox::Appliance a;
        if (c.supportRaid != nullptr) {
            a.systemInfo({{"supportraid", c.supportRaid}});
        }
        int size = c.size;
        std::string out = runPrinting(a, [size] {
            char buf[32] = "untouched";
            // Clears the error record so that the printed code comes from this call alone.
            QARNCErrSet(0, nullptr, 0);
            int rc = VELMDiskSysDevicePathGet(buf, size);
            // A refusal leaves the error record alone (the switch file is
            // there in those cases, so reading it sets nothing either).
            printf("%d %s %d\n", rc, buf, rc == 0 ? 0 : QARNCErrGet());
        });
        EXPECT_EQ(out, std::to_string(c.rc) + " " + c.text + " 0\n")
            << (c.supportRaid ? c.supportRaid : "(absent)") << " size " << c.size;
    }

    // A null buffer is refused with -1 and a syslog line that names the source file; runPrinting
    // collects syslog into the vector given as its third argument.
    sandbox::Appliance a;
    std::vector<std::string> syslog;
    EXPECT_EQ(runPrinting(
                  a, [] { printf("%d\n", VELMDiskSysDevicePathGet(nullptr, 32)); }, &syslog),
              "-1\n");
    EXPECT_TRUE(sandbox::logged(syslog, "disk_sys_device_path_get.cpp:"));
    EXPECT_TRUE(sandbox::logged(syslog, " out put szDevPath can not be NULL and path length can't be zero"));
}

}  // namespace
