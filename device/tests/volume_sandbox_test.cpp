// Volume listings over the appliance's volume table, mounts, volume
// attributes and gluster configuration, inside the sandbox appliance.
#include "velm.h"

#include "sandbox_print.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/mount.h>
#include <sys/xattr.h>

namespace {

using sandbox::logged;
using sandbox::runPrinting;

// Its gluster_id and role lines, together with the join_orx_cms system setting, decide the gluster
// answers below.
constexpr const char kGlusterConf[] = "/var/packages/GlusterfsMgmt/etc/velmgluster.conf";

// One line per volume: number type container fsType dev mounted mountPoint
// avail total writable.
void printList(const char *label, VolumeInfo *list)
{
    // A null list prints " none". Each list is freed after printing, so a listing passed in must
    // not be used again.
    printf("%s:%s\n", label, list == nullptr ? " none" : "");
    for (VolumeInfo *v = list; v != nullptr; v = v->next) {
        printf("%d %d %d %d %s %d %s %llu %llu %d\n", v->number, v->type, v->container, v->fsType, v->devPath,
               v->mounted, v->mountPoint, static_cast<unsigned long long>(v->availBytes),
               static_cast<unsigned long long>(v->totalBytes), v->writable);
    }
    VELMVolumeInfoListFree(list);
}

// The mount points of a listing, in order.
void printMountPoints(const char *label, VolumeInfo *list)
{
    printf("%s:", label);
    for (VolumeInfo *v = list; v != nullptr; v = v->next) {
        printf(" %s", v->mountPoint);
    }
    printf("\n");
    VELMVolumeInfoListFree(list);
}

void setAttribute(sandbox::Appliance &a, const std::string &path, const std::string &value)
{
    // The attribute is set on the host side of the sandbox path. The values below carry a trailing
    // NUL byte, and the empty one has length 0.
    ASSERT_EQ(setxattr(a.host(path).c_str(), "user.velm.vol.attr", value.data(), value.size(), 0), 0) << path;
}

TEST(VolumeSandbox, NoVolumeTable)
{
    sandbox::Appliance a;
    a.volume("/volume1", 64);
    std::string out = runPrinting(a, [] {
        // The earlier error is cleared by the listing: err reads 0 even though there is no volume
        // table and both lists come back empty.
        QARNCErrSet(VelmErrBadParameter, "earlier", 1);
        VolumeInfo *list = VELMVolumeMountVolInfoEnum(0, 0);
        printf("err=%d\n", QARNCErrGet());
        printList("internal", list);
        printList("usb", VELMVolumeMountVolAllEnum(0, VolumeLocationUsb, 0));
    });
    EXPECT_EQ(out, "err=0\ninternal: none\nusb: none\n");
}

TEST(VolumeSandbox, ListingsJoinTheTableWithTheMounts)
{
    sandbox::Appliance a;
    a.volume("/volume1", 1024);
    a.volume("/volume2", 2048);
    a.makeDir("/volume3");                      // in the table, not mounted
    a.volume("/volume4", 256);                  // remounted read-only in the run
    a.volume("/volumeX1", 512);
    a.volume("/volumeUSB1/usbshare1", 128);
    // Three rows are skipped with a log line each: an unknown location (loc-moon), a mount point
    // that cannot be parsed (/mnt/elsewhere), and a row with five columns instead of six.
    a.writeFile(VELM_VOLUME_TABLE_PATH,
                "/dev/md3 /volume2 normal idle loc-internal cnr-internal\n"
                "/dev/md2 /volume1 crashed idle loc-internal cnr-internal\n"
                "/dev/md9 /volume9 normal idle loc-moon cnr-internal\n"
                "/dev/md4 /volume3 normal idle loc-internal cnr-internal\n"
                "/dev/md6 /volume4 normal idle loc-internal cnr-internal\n"
                "/dev/md5 /volumeX1 normal building loc-eunit cnr-eunit\n"
                "/dev/sdq1 /volumeUSB1/usbshare1 normal idle loc-usb cnr-cross\n"
                "/dev/sdz1 /mnt/elsewhere normal idle loc-usb cnr-cross\n"
                "/dev/sdr1 /volumeSATA1/satashare normal idle loc-esata\n");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // The read-only remount inside the run lets writable be checked on a mounted volume. A
            // failure would print "remount failed" and break the expected text.
            if (mount(nullptr, "/volume4", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                printf("remount failed\n");
            }
            printList("internal", VELMVolumeMountVolInfoEnum(0, 0));
            printf("err=%d\n", QARNCErrGet());
            // First argument 1 leaves only /volumeX1. A location mask of 0 gives the internal
            // listing's volumes, adding VolumeLocationUsb appends the USB share, and eSATA finds
            // nothing because its only row was rejected.
            printMountPoints("first", VELMVolumeMountVolInfoEnum(1, 0));
            printList("usb", VELMVolumeMountVolAllEnum(0, VolumeLocationUsb, 0));
            printMountPoints("mask0", VELMVolumeMountVolAllEnum(0, 0, 0));
            printMountPoints("mask5", VELMVolumeMountVolAllEnum(0, VolumeLocationInternal | VolumeLocationUsb, 0));
            printMountPoints("esata", VELMVolumeMountVolAllEnum(0, VolumeLocationEsata, 0));
        },
        &syslog);
    // Rows are ordered by volume number, with volume1 ahead of volumeX1. Sizes are a.volume's size
    // times 1024. An unmounted volume shows fsType -1 and zero sizes, and the crashed and
    // read-only volumes are not writable. Locations give types 1, 2 and 4, and containers read 2,
    // 4 and 1.
    EXPECT_EQ(out,
              "internal:\n"
              "1 1 2 1 /dev/md2 1 /volume1 1048576 1048576 0\n"
              "1 2 4 1 /dev/md5 1 /volumeX1 524288 524288 1\n"
              "2 1 2 1 /dev/md3 1 /volume2 2097152 2097152 1\n"
              "3 1 2 -1 /dev/md4 0 /volume3 0 0 0\n"
              "4 1 2 1 /dev/md6 1 /volume4 262144 262144 0\n"
              "err=0\n"
              "first: /volumeX1\n"
              "usb:\n"
              "1 4 1 1 /dev/sdq1 1 /volumeUSB1/usbshare1 131072 131072 1\n"
              "mask0: /volume1 /volumeX1 /volume2 /volume3 /volume4\n"
              "mask5: /volume1 /volumeX1 /volume2 /volume3 /volume4 /volumeUSB1/usbshare1\n"
              "esata:\n");
    EXPECT_EQ(notLogged(syslog, {"volume_table_enum.cpp:", " Invalid location [loc-moon] in volumetab column",
                                 " Wrong volume table row format [/dev/sdr1 /volumeSATA1/satashare normal idle loc-esata]",
                                 " Failed to parse volume path: /mnt/elsewhere"}), kAllLogged);
}

TEST(VolumeSandbox, VolumeAttribute)
{
    sandbox::Appliance a;
    for (const char *v : {"/volume1", "/volume2", "/volume3", "/volume4", "/volumeX1"}) {
        a.volume(v, 64);
    }
    a.volume("/volumeUSB1/usbshare1", 64);
    // The values are the digit or letter followed by a NUL, matching the two-byte strings below.
    setAttribute(a, "/volume2", std::string("2\0", 2));
    setAttribute(a, "/volume3", std::string("x\0", 2));
    setAttribute(a, "/volume4", std::string("5\0", 2));
    setAttribute(a, "/volumeX1", std::string("6\0", 2));
    setAttribute(a, "/volume1", "");
    a.makeDir("/volume2/share/dir");
    a.writeFile(VELM_VOLUME_TABLE_PATH,
                "/dev/md1 /volume1 normal idle loc-internal cnr-internal\n"
                "/dev/md2 /volume2 normal idle loc-internal cnr-internal\n"
                "/dev/md3 /volume3 normal idle loc-internal cnr-internal\n"
                "/dev/md4 /volume4 normal idle loc-internal cnr-internal\n"
                "/dev/md5 /volumeX1 normal idle loc-eunit cnr-eunit\n");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            for (const char *path : {"/volume1", "/volume2/share/dir", "/volume3", "/volume4", "/volumeX1/a",
                                     "/volumeUSB1/usbshare1", "/mnt/x"}) {
                int attr = -7;
                int rc = VELMVolumeAttributeGet(path, &attr);
                printf("%s %d %d\n", path, rc, attr);
            }
            printf("null %d\n", VELMVolumeAttributeGet(nullptr, nullptr));
            // With no flag, volumes with attribute 2 or 6 and the unreadable volume3 are left out.
            // VolumeListAttribute2 brings back the 2 and 6 volumes, but not volume3.
            printMountPoints("flags0", VELMVolumeMountVolInfoEnum(0, 0));
            printMountPoints("flags2", VELMVolumeMountVolInfoEnum(0, VolumeListAttribute2));
        },
        &syslog);
    // An empty attribute and the non-internal USB share both read 1, and unparsable "x" returns -1
    // but still sets 1. A path below a volume resolves to that volume, while /mnt/x returns -1 and
    // leaves -7 untouched.
    EXPECT_EQ(out,
              "/volume1 0 1\n"
              "/volume2/share/dir 0 2\n"
              "/volume3 -1 1\n"
              "/volume4 0 5\n"
              "/volumeX1/a 0 6\n"
              "/volumeUSB1/usbshare1 0 1\n"
              "/mnt/x -1 -7\n"
              "null -1\n"
              "flags0: /volume1 /volume4\n"
              "flags2: /volume1 /volumeX1 /volume2 /volume4\n");
    EXPECT_TRUE(logged(syslog, " Device location[4] of path[/volumeUSB1/usbshare1] is not internal, so it wouldn't "
                               "check volume attribute on it"));
    EXPECT_EQ(notLogged(syslog, {" Failed to read formatted data from string, errno:[",
                                 " Failed to get volume attribute over [/volume3]"}), kAllLogged);
}

TEST(VolumeSandbox, GlusterRoles)
{
    struct Case {
        const char *join;      // "join_orx_cms" of the system, nullptr: absent
        const char *conf;      // the gluster configuration, nullptr: absent
        int storageNode;
        int idRc;
        const char *id;
    };
    // The join setting is matched regardless of case. Roles 1 and 3 make a storage node, while
    // role 2 does not but still yields the id. Role 16, "x", a missing gluster_id or conf, or a
    // join other than yes give 0 and an empty id. The oversized role gives -1 for both calls.
    const Case cases[] = {
        {"yes", "gluster_id=abc-1\nrole=1\n", 1, 6, "abc-1"},
        {"YES", "gluster_id=abc-1\nrole=3\n", 1, 6, "abc-1"},
        {"yes", "gluster_id=abc-1\nrole=2\n", 0, 6, "abc-1"},
        {"yes", "gluster_id=abc-1\nrole=16\n", 0, 0, ""},
        {"yes", "gluster_id=abc-1\nrole=x\n", 0, 0, ""},
        {"yes", "gluster_id=abc-1\nrole=123456789\n", -1, -1, ""},
        {"yes", "role=1\n", 0, 0, ""},
        {"yes", nullptr, 0, 0, ""},
        {"no", "gluster_id=abc-1\nrole=1\n", 0, 0, ""},
        {nullptr, "gluster_id=abc-1\nrole=1\n", 0, 0, ""},
    };
    for (const Case &c : cases) {
        sandbox::Appliance a;
        if (c.join != nullptr) {
            a.systemInfo({{"join_orx_cms", c.join}});
        }
        if (c.conf != nullptr) {
            a.writeFile(kGlusterConf, c.conf);
        }
        std::string out = runPrinting(a, [] {
            char id[64] = "";
            int node = VELMGlusterfsIsStorageNode();
            // The 6 returned for "abc-1" is its five characters plus the terminator.
            int rc = VELMGlusterfsIdGet(id, sizeof(id));
            printf("%d %d %s\n", node, rc, id);
        });
        EXPECT_EQ(out, std::to_string(c.storageNode) + " " + std::to_string(c.idRc) + " " + c.id + "\n")
            << (c.join ? c.join : "(no join)") << " / " << (c.conf ? c.conf : "(no conf)");
    }

    sandbox::Appliance a;
    a.systemInfo({{"join_orx_cms", "yes"}});
    a.writeFile(kGlusterConf, "gluster_id=abc-1\nrole=1\n");
    std::string out = runPrinting(a, [] {
        // 63 bytes is refused while the 64 used above is accepted, and a null buffer is refused
        // too.
        char small[63];
        printf("%d %d\n", VELMGlusterfsIdGet(small, sizeof(small)), VELMGlusterfsIdGet(nullptr, 64));
    });
    EXPECT_EQ(out, "-1 -1\n");
}

TEST(VolumeSandbox, VolumesHoldingBricks)
{
    for (bool dualHead : {false, true}) {
        sandbox::Appliance a;
        a.systemInfo({{"join_orx_cms", "yes"}, {"support_dual_head", dualHead ? "yes" : "no"}});
        a.writeFile(kGlusterConf, "gluster_id=abc-1\nrole=1\n");
        for (const char *v : {"/volume1", "/volume2", "/volume3", "/volumeX1"}) {
            a.volume(v, 64);
        }
        a.volume("/volumeUSB1/usbshare1", 64);
        // A name containing "@brick" marks a brick, whether a directory or a file. "bricks" does
        // not count, and the USB share never counts. The expansion unit volumeX1 counts only with
        // dual head, and /volume2/dir needs no directory of its own to resolve.
        a.makeDir("/volume1/@brick1");
        a.writeFile("/volume2/data@brick.conf", "");
        a.makeDir("/volume3/bricks");
        a.makeDir("/volumeX1/@brick2");
        a.makeDir("/volumeUSB1/usbshare1/@brick3");
        a.writeFile(VELM_VOLUME_TABLE_PATH,
                    "/dev/md1 /volume1 normal idle loc-internal cnr-internal\n"
                    "/dev/md2 /volume2 normal idle loc-internal cnr-internal\n"
                    "/dev/md3 /volume3 normal idle loc-internal cnr-internal\n"
                    "/dev/md5 /volumeX1 normal idle loc-eunit cnr-eunit\n");
        std::string out = runPrinting(a, [] {
            for (const char *path :
                 {"/volume1", "/volume2/dir", "/volume3", "/volumeX1", "/volumeUSB1/usbshare1", "/mnt/x"}) {
                printf("%s %d\n", path, VELMVolumeIsUsedByGlusterfs(path));
            }
            printf("null %d\n", VELMVolumeIsUsedByGlusterfs(nullptr));
            printMountPoints("flags0", VELMVolumeMountVolInfoEnum(0, 0));
            printMountPoints("flags1", VELMVolumeMountVolInfoEnum(0, VolumeListGlusterBricks));
        });
        // With dual head volumeX1 counts as a brick holder, so the flags0 listing, which leaves
        // out brick volumes, drops it.
        std::string x = dualHead ? "1" : "0";
        EXPECT_EQ(out, "/volume1 1\n"
                       "/volume2/dir 1\n"
                       "/volume3 0\n"
                       "/volumeX1 " + x + "\n"
                       "/volumeUSB1/usbshare1 0\n"
                       "/mnt/x -1\n"
                       "null -1\n"
                       "flags0:" + (dualHead ? "" : " /volumeX1") + " /volume3\n"
                       "flags1: /volume1 /volumeX1 /volume2 /volume3\n")
            << "dual head " << dualHead;
    }
}

}  // namespace
