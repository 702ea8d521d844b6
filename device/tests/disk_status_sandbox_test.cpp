// Secure-erase registry, running state and the status debugging override in
// the sandbox appliance.
#include "velm.h"

#include "smart_sandbox_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Replaces the registry with one line binding /dev/sata1 to the given value.
void WriteRegistry(const std::string &value)
{
    FILE *fp = fopen("/tmp/diskerasingpid", "w");
    if (fp != nullptr) {
        fprintf(fp, "/dev/sata1=%s\n", value.c_str());
        fclose(fp);
    }
}

// A disk counts as erasing only when its registry value is the decimal pid of a living process.
// Traced: self and " self " give 1; the reaped child, "0", "-1", text, trailing junk, a value past
// 32 bits, a leading "+" and "" give 0. Another disk and null give 0.
TEST(DiskActivity, SecureEraseRegistry)
{
    sandbox::Appliance a;
    std::string out = runPrinting(a, [] {
        std::string self = std::to_string(getpid());
        // The child exits at once and is reaped, so its pid names no live process when it is
        // written.
        pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        waitpid(child, nullptr, 0);
        const std::vector<std::string> values = {
            self, " " + self + " ", std::to_string(child), "0", "-1", "abc", self + "abc", "4294967297", "1",
            "+" + self, "",
        };
        for (const std::string &v : values) {
            WriteRegistry(v);
            printf("%d ", VELMDiskIsSecureErasing("/dev/sata1"));
        }
        printf("| %d %d\n", VELMDiskIsSecureErasing("/dev/sata2"), VELMDiskIsSecureErasing(nullptr));
    });
    // pid 1 of the run's namespace is alive: only the plain "1" names it,
    // never a number that would wrap onto it.
    EXPECT_EQ(out, "1 1 0 0 0 0 0 0 1 0 0 | 0 0\n");

    // Files that another user could have planted count for nothing.
    struct Case {
        const char *name;
        bool link;
        uid_t owner;
        int expect;
    };
    // The registry counts only when it is a regular file owned by uid 0; the same content owned by
    // uid 1000, or reached through a symlink, gives 0.
    for (const Case &c : {Case{"root's file", false, 0, 1}, Case{"another user's file", false, 1000, 0},
                          Case{"a link", true, 0, 0}}) {
        SCOPED_TRACE(c.name);
        // Both paths are removed so no file left by the previous case remains.
        a.remove("/tmp/diskerasingpid");
        a.remove("/tmp/real");
        std::string path = c.link ? "/tmp/real" : "/tmp/diskerasingpid";
        a.writeFile(path, "/dev/sata1=1\n");
        // chown works on the host's copy of the sandbox path.
        ASSERT_EQ(chown(a.host(path).c_str(), c.owner, c.owner), 0);
        if (c.link) {
            a.symlink("/tmp/real", "/tmp/diskerasingpid");
        }
        out = runPrinting(a, [] { printf("%d", VELMDiskIsSecureErasing("/dev/sata1")); });
        EXPECT_EQ(out, std::to_string(c.expect));
    }
}

// Traced from the state files: "offline" and an empty file give 0, "running" gives 1, and
// "runningx" also gives 1. nvme0n1, which has no state file here, gives 1. "/dev/" gives 0 and
// logs that no disk list was found, and null gives 0.
TEST(DiskActivity, RunningState)
{
    sandbox::Appliance a;
    a.systemInfo({{"supportnvme", "yes"}});
    smarttest::SataDisk(a, "sata1", 1, "ahci", "offline\n");
    smarttest::SataDisk(a, "sata2", 2, "ahci", "running\n");
    smarttest::SataDisk(a, "sata3", 3, "ahci", "");
    smarttest::SataDisk(a, "sata4", 4, "ahci", "runningx\n");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        for (const char *d : {"/dev/sata1", "/dev/sata2", "/dev/sata3", "/dev/sata4", "/dev/nvme0n1", "/dev/"}) {
            printf("%d ", VELMDiskIsRunning(d));
        }
        printf("%d\n", VELMDiskIsRunning(nullptr));
    }, &log);
    EXPECT_EQ(out, "0 1 0 1 1 0 0\n");
    EXPECT_TRUE(logged(log, "Failed to get physical disk list from /dev/\n"));

    // A multipath device: its first running disk decides.
    a.procFile("devices", "Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n253 device-mapper\n");
    // Multipath support is switched on only after the single-disk checks, so those ran without it.
    a.systemInfo({{"support_multipath", "yes"}});
    // dm-N gets device number 253:N, which the /proc/devices text names device-mapper. dm-0 has
    // only the offline sata1 below it and gives 0; dm-1 also has the running sata2 and gives 1.
    for (int dm = 0; dm < 2; dm++) {
        std::string name = "dm-" + std::to_string(dm);
        std::string dir = "/sys/devices/virtual/block/" + name;
        a.writeFile(dir + "/dev", "253:" + std::to_string(dm) + "\n");
        a.makeDir(dir + "/slaves/sata1");
        if (dm == 1) {
            a.makeDir(dir + "/slaves/sata2");
        }
        // /sys/block/dm-N points into /sys/devices as a relative link.
        a.symlink("../devices/virtual/block/" + name, "/sys/block/" + name);
    }
    out = runPrinting(a, [] { printf("%d %d\n", VELMDiskIsRunning("/dev/dm-0"), VELMDiskIsRunning("/dev/dm-1")); });
    EXPECT_EQ(out, "0 1\n");
}

// An ATA disk whose IDENTIFY gives serial, with the debugging file.
void DebugDisk(sandbox::Appliance &a, const std::string &file, bool on = true)
{
    // Three bays with sata3 on AHCI; the switch in system info decides whether the debugging file
    // is read.
    smarttest::Bays(a, 3);
    smarttest::SataDisk(a, "sata3", 3, "ahci");
    a.systemInfo({{"support_disk_status_debug", on ? "yes" : "no"}});
    a.writeFile("/tmp/.disk_status_debug", file);
}

// Sections are named by disk serial. The serial "SN 0001" finds [SN_0001], whose values are built
// to hit edge cases; [EMPTY] has no keys.
const char kDebugFile[] =
    "[OTHER]\ntemp=77\n"
    "[SN_0001]\n"
    "temp=abc\nunc=99999999999999999999\nlife=12\ncrit=1f\nperc_used=250\n"
    "smart_test=Completed\nadv_code=A12\n"
    "smart_info=;#Raw_Read_Error_Rate, 100, 99, 7;;#Temperature, 30, 20, 30;\n"
    "[EMPTY]\n";

// Traced: "abc" reads as 0 with rc 1; a value past the int range gives rc 0 and leaves -5; "1f"
// reads as 31, so hex is taken; "Completed" gives rc 0 with the value set to 0; the advice code is
// cut to the 3-byte buffer as "A1". A missing key gives 0, and a null key or output gives -1.
TEST(DiskStatusDebug, TypedGetters)
{
    sandbox::Appliance a;
    DebugDisk(a, kDebugFile);
    std::string out = runPrinting(a, [] {
        // The IDENTIFY answer supplies serial "SN 0001", which selects the section.
        UseKernel({{Ata(0xEC), {0, Identify("SN 0001", "F")}}});
        const char *d = "/dev/sata3";
        int v = -5;
        int rc = VELMDiskStatusDebugTempGet(d, &v);
        printf("temp %d %d\n", rc, v);
        v = -5;
        rc = VELMDiskStatusDebugUncGet(d, &v);
        printf("unc %d %d\n", rc, v);
        rc = VELMDiskStatusDebugLifeGet(d, &v);
        printf("life %d %d\n", rc, v);
        rc = VELMDiskStatusDebugCritGet(d, &v);
        printf("crit %d %d\n", rc, v);
        rc = VELMDiskStatusDebugPercUsedGet(d, &v);
        printf("perc %d %d\n", rc, v);
        v = -5;
        rc = VELMDiskStatusDebugSmartTestGet(d, &v);
        printf("test %d %d\n", rc, v);
        char buf[3];
        rc = VELMDiskStatusDebugAdvCodeGet(d, buf, sizeof(buf));
        printf("adv %d %s\n", rc, buf);
        char big[64];
        printf("absent %d\n", VELMDiskStatusDebugGet(d, "nothing", big, sizeof(big)));
        SmartAttr *list = nullptr;
        // smart_info splits on ';', skips empty pieces, and each '#'-led piece yields name, value,
        // worst and raw with no id.
        rc = VELMDiskStatusDebugSmartInfoGet(d, &list);
        printf("info %d", rc);
        for (SmartAttr *p = list; p != nullptr; p = p->next) {
            printf(" [%s|%s|%s|%s|%s]", p->name, p->value, p->worst, p->raw, p->id == nullptr ? "-" : "?");
        }
        printf("\n");
        VELMSmartctlAttrListFree(list);
        printf("bad %d %d\n", VELMDiskStatusDebugGet(d, nullptr, big, 4), VELMDiskStatusDebugTempGet(d, nullptr));
    });
    EXPECT_EQ(out,
              "temp 1 0\n"          // text that is no number reads as 0
              "unc 0 -5\n"          // beyond the range
              "life 1 12\n"
              "crit 1 31\n"
              "perc 1 250\n"
              "test 0 0\n"          // the words are exact
              "adv 1 A1\n"
              "absent 0\n"
              "info 1 [Raw_Read_Error_Rate|100|99|7|-] [Temperature|30|20|30|-]\n"
              "bad -1 -1\n");
}

// expect gives rc, value and the count of commands sent. With the switch off nothing is read and
// no command is sent (0 -5 0). A file owned by uid 1000 gives -1. With no serial answered, -1
// comes back after two commands.
TEST(DiskStatusDebug, SwitchSectionsAndFile)
{
    struct Case {
        const char *name;
        std::string file;
        bool on;
        const char *serial;
        bool trusted;
        const char *expect;   // "rc value commands"
    };
    const std::vector<Case> cases = {
        {"switch off", kDebugFile, false, "OTHER", true, "0 -5 0"},
        {"on", kDebugFile, true, "OTHER", true, "1 77 1"},
        {"no section", kDebugFile, true, "NONE", true, "0 -5 1"},
        {"empty section", kDebugFile, true, "EMPTY", true, "0 -5 1"},
        {"planted by another user", kDebugFile, true, "OTHER", false, "-1 -5 1"},
        {"no serial", kDebugFile, true, nullptr, true, "-1 -5 2"},
        {"only separators", "[S]\nsmart_info=;;\n", true, "S", true, "info 1 null"},
        {"smart test none", "[S]\nsmart_test=none\n", true, "S", true, "test 1 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Appliance a;
        DebugDisk(a, c.file, c.on);
        if (!c.trusted) {
            ASSERT_EQ(chown(a.host("/tmp/.disk_status_debug").c_str(), 1000, 1000), 0);
        }
        std::string out = runPrinting(a, [&c] {
            // Leaving out the IDENTIFY answer makes the serial lookup fail.
            std::map<int, smarttest::Answer> answers;
            if (c.serial != nullptr) {
                answers[Ata(0xEC)] = {0, Identify(c.serial, "F")};
            }
            UseKernel(answers);
            int v = -5;
            // These cases are told apart by name prefix and call a different getter, returning
            // early.
            if (strncmp(c.name, "only", 4) == 0) {
                // A non-null preset shows that smart_info holding only separators still sets the
                // list to null while returning 1.
                SmartAttr *list = reinterpret_cast<SmartAttr *>(1);
                int rc = VELMDiskStatusDebugSmartInfoGet("/dev/sata3", &list);
                printf("info %d %s", rc, list == nullptr ? "null" : "list");
                return;
            }
            if (strncmp(c.name, "smart test", 10) == 0) {
                int rc = VELMDiskStatusDebugSmartTestGet("/dev/sata3", &v);
                printf("test %d %d", rc, v);
                return;
            }
            int rc = VELMDiskStatusDebugTempGet("/dev/sata3", &v);
            printf("%d %d %d", rc, v, smarttest::TheKernel().total);
        });
        EXPECT_EQ(out, c.expect);
    }
}

}  // namespace
