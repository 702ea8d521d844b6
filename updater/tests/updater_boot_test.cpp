// The boot file cycle on a loop image mounted as boot partition 2 inside the
// sandbox appliance: initialisation, backup, installation with the checksum
// lines, verification, restore and the removal of single files.
#include "updt.h"
#include "velm.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

// Patch directory inside the appliance. withPartition makes it both the settings' update directory
// and the working directory, so the boot code's bare file names resolve inside it.
constexpr char kPatch[] = "/upd@te";
constexpr char kUnique[] = "orx_x86_64_nas4bay";

// Builds n bytes of content that depends on tag, as tag, colon, current length, semicolon,
// repeated and then cut to n. For example, payload("k", 10) is "k:0;k:4;k:".
std::string payload(const std::string &tag, size_t n = 3000)
{
    std::string s;
    while (s.size() < n) {
        s += tag + ":" + std::to_string(s.size()) + ";";
    }
    return s.substr(0, n);
}

using Files = std::map<std::string, std::string>;

// Returns the index of the BootFileTable row with exactly this name, or -1. The tests use the
// result directly as an index, so every name they pass must be in the table.
int rowOf(const char *name)
{
    for (int i = 0; i < BootFileCount; ++i) {
        if (strcmp(BootFileTable[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// A working table with needUpdate set on the named rows only.
void markRows(BootFileRecord *table, const std::vector<std::string> &names)
{
    // Copies the whole static table into the working table and then sets needUpdate on each named
    // row, so BootFileTable itself stays unchanged between tests.
    memcpy(table, BootFileTable, sizeof(BootFileTable));
    for (const std::string &n : names) {
        table[rowOf(n.c_str())].needUpdate = 1;
    }
}

// Fixture with one sandbox appliance. The running system there is version 7.1, build 7400, and a
// 7.2, build 7500 patch sits at kPatch. Each test adds the boot disk and volume it needs before
// running code through withPartition. log_ keeps the syslog of the last run.
class BootImages : public ::testing::Test {
public:
    void SetUp() override
    {
        a_.kernelEntry("velm_install_flag", "0");
        a_.systemInfo({{"unique", kUnique}, {"os_name", "ORX"}});
        a_.systemVersion({{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                          {"productversion", "7.1"}, {"buildnumber", "7400"}});
        // The patch's VERSION carries the same unique value as the system info, together with all
        // four extract sizes.
        a_.keyValueFile(std::string(kPatch) + "/VERSION",
                        {{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
                         {"productversion", "7.2"}, {"buildnumber", "7500"}, {"extractsize", "1024"},
                         {"packageextractsize", "10"}, {"indexdbextractsize", "10"},
                         {"velmhdpackimgextractsize", "10"}});
        // The verification's cksum, over the system's POSIX one.
        a_.cksumTool();
    }

    // Writes each named file into the patch directory with exactly the given content.
    void patch(const Files &files)
    {
        for (const auto &[name, content] : files) {
            a_.writeFile(std::string(kPatch) + "/" + name, content);
        }
    }

    // Runs fn in the update directory with boot partition 2 mounted; what it
    // printed.  The lock must be free again afterwards.
    std::string withPartition(const std::function<void()> &fn, const char *volume = "/volume1", int emmc = 0)
    {
        // The lambda runs inside the appliance, so these settings apply to that process and not to
        // the test process.
        sandbox::RunResult r = a_.runFunction([&] {
            snprintf(UPDTSettingsForTests().volumePath, sizeof(UPDTSettingsForTests().volumePath), "%s", volume);
            snprintf(UPDTSettingsForTests().updateDir, sizeof(UPDTSettingsForTests().updateDir), "%s", kPatch);
            UPDTSettingsForTests().supportEmmcBoot = emmc;
            // If the directory change or the lock fails, fn is skipped and only "no partition" is
            // printed. The tail check below then fails the test.
            if (chdir(kPatch) != 0 || VELMBootPartitionLock() != 0) {
                printf("no partition\n");
                return 0;
            }
            fn();
            // After fn returns, the lock is released. The run then prints the unlock result and
            // the value of the semaphore with that key; the caller expects 0 and 1.
            int unmounted = VELMBootPartitionUnlock();
            int id = semget(0x09335808, 1, 0);
            printf("end unmount=%d sem=%d\n", unmounted, semctl(id, 0, GETVAL));
            // Flushes stdout before returning so that everything printed reaches the captured
            // output.
            fflush(stdout);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.err;
        log_ = r.syslog;
        const std::string tail = "end unmount=0 sem=1\n";
        // The output must end with exactly this tail. The part before it is what fn printed, and
        // it is returned with the tail cut off.
        EXPECT_TRUE(r.out.size() >= tail.size() && r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
            << r.out;
        return r.out.substr(0, r.out.size() >= tail.size() ? r.out.size() - tail.size() : 0);
    }

    sandbox::Appliance a_;
    std::vector<std::string> log_;
};

TEST_F(BootImages, InitTakesEachFileFromPatchOrPartition)
{
    a_.disk("velmboot2", 1024);
    std::string out = withPartition([] {
        // Each case puts the file in the patch as 3000 bytes and/or on the partition as 30000
        // bytes. It then runs VELMBootInitPatch on that one row and prints rc, needUpdate and
        // where the size came from.
        struct Case {
            const char *row;      // name of the table row
            const char *file;     // the file looked for
            bool inPatch, onPartition;
        };
        const Case cases[] = {
            {"zImage", "zImage", true, true},          {"zImage", "zImage", true, false},
            {"zImage", "zImage", false, true},         {"zImage", "zImage", false, false},
            {"model_r1.dtb", "model_r1.dtb", true, true},  {"model_r1.dtb", "model_r1.dtb", true, false},
            {"model_r1.dtb", "model_r1.dtb", false, true}, {"model_r1.dtb", "model_r1.dtb", false, false},
            // The vendor row is looked for under its patch name.
            {"vendor", "vender", true, false},         {"vendor", "vendor", true, true},
        };
        auto put = [](const std::string &path, bool yes, size_t n) {
            unlink(path.c_str());
            if (yes) {
                std::string data(n, 'x');
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                (void)!write(fd, data.data(), data.size());
                close(fd);
            }
        };
        for (const Case &c : cases) {
            put(c.file, c.inPatch, 3000);
            put(std::string("/tmp/bootmnt/") + c.file, c.onPartition, 30000);
            BootFileRecord r = BootFileTable[rowOf(c.row)];
            // needUpdate and size start at 7, so any value printed was written by the call.
            r.needUpdate = 7;
            r.size = 7;
            int rc = VELMBootInitPatch(&r, 1);
            // The size must be a multiple of 512. A size taken from the 3000-byte patch file lands
            // in [3000, 30000), and one taken from the 30000-byte partition file lands at or above
            // 30000.
            const char *size = r.size == 0                      ? "0"
                               : r.size % 512 != 0               ? "odd"
                               : r.size >= 3000 && r.size < 30000 ? "patch"
                               : r.size >= 30000                 ? "partition"
                                                                 : "small";
            printf("%s %d%d: rc=%d need=%d size=%s\n", c.file, c.inPatch, c.onPartition, rc, r.needUpdate,
                   rc == 0 ? size : "-");
            put(c.file, false, 0);
            put(std::string("/tmp/bootmnt/") + c.file, false, 0);
        }
    });
    // zImage is required. When it is in the patch it is marked, and when it is missing the call
    // fails whatever the partition holds. model_r1.dtb is optional: if the patch lacks it, the row
    // keeps the partition's size, or 0 when the file is in neither place. The vendor row accepts
    // only "vender" from the patch.
    EXPECT_EQ(out, "zImage 11: rc=0 need=1 size=patch\n"
                   "zImage 10: rc=0 need=1 size=patch\n"
                   "zImage 01: rc=-1 need=0 size=-\n"
                   "zImage 00: rc=-1 need=0 size=-\n"
                   "model_r1.dtb 11: rc=0 need=1 size=patch\n"
                   "model_r1.dtb 10: rc=0 need=1 size=patch\n"
                   "model_r1.dtb 01: rc=0 need=0 size=partition\n"
                   "model_r1.dtb 00: rc=0 need=0 size=0\n"
                   "vender 10: rc=0 need=1 size=patch\n"
                   "vendor 11: rc=0 need=0 size=0\n");
    // Failure lines carry the source file name and line number as a prefix, and the message text
    // is matched exactly as it is logged.
    EXPECT_TRUE(hasLine(log_, R"(^updater_boot\.cpp:\d+ Lake of zImage for upgrade$)")) << allLines(log_);
}

TEST_F(BootImages, InitOfAPatchWithoutItsRamdisk)
{
    a_.disk("velmboot2", 1024);
    // The patch carries zImage and grub_cksum.velm but no rd.gz.
    patch({{"zImage", payload("k")}, {"grub_cksum.velm", payload("g")}});
    std::string out = withPartition([] {
        BootFileRecord table[BootFileCount];
        memcpy(table, BootFileTable, sizeof(table));
        int rc = VELMBootInitPatch(table, BootFileCount);
        printf("rc=%d zImage=%d\n", rc, table[0].needUpdate);
    });
    // Init fails because rd.gz is missing, yet the first row, printed as zImage, was already
    // marked.
    EXPECT_EQ(out, "rc=-1 zImage=1\n");
    EXPECT_TRUE(hasLine(log_, R"(Lake of rd\.gz for upgrade$)")) << allLines(log_);
}

TEST_F(BootImages, BackupStartsFromAnEmptyFolder)
{
    const Files partition = {{"zImage", payload("old kernel")}, {"rd.gz", payload("old rd")},
                             {"grub_cksum.velm", payload("old grub")}, {"checksum.velm", "old list\n"}};
    a_.disk("velmboot2", 1024, partition);
    a_.volume("/volume1", 1024);
    // Leftovers from an earlier backup, including a nested folder; the test checks below that none
    // of them survives.
    a_.writeFile("/volume1/velmb@ckup/zImage", "stale kernel");
    a_.writeFile("/volume1/velmb@ckup/model_r1.dtb", "stale tree");
    a_.writeFile("/volume1/velmb@ckup/old/junk", "junk");
    std::string out = withPartition([] {
        BootFileRecord table[BootFileCount];
        // model_r1.dtb is renewed but not on the partition: new with the patch.
        markRows(table, {"zImage", "rd.gz", "checksum.velm", "model_r1.dtb"});
        printf("rc=%d\n", VELMBootBackupPatch(table, BootFileCount));
    });
    EXPECT_EQ(out, "rc=0\n");
    // Only partition files of marked rows are copied. grub_cksum.velm is unmarked and model_r1.dtb
    // is not on the partition, and every stale file is gone.
    std::vector<std::string> names;
    for (const char *n : {"zImage", "rd.gz", "grub_cksum.velm", "checksum.velm", "model_r1.dtb", "old/junk"}) {
        if (a_.exists(std::string("/volume1/velmb@ckup/") + n)) {
            names.push_back(n);
            EXPECT_EQ(a_.readFile(std::string("/volume1/velmb@ckup/") + n), partition.at(n)) << n;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"zImage", "rd.gz", "checksum.velm"}));
    // The marker: the running build, then every renewed row (model_r1.dtb
    // was not there, so it has no copy).
    EXPECT_EQ(a_.readFile("/volume1/velmb@ckup/backup.complete"), "7400\nzImage\nrd.gz\nchecksum.velm\nmodel_r1.dtb\n");
}

// A finished backup made on the running system is the old state of a
// partition that a dead run began to write: it is kept, and given only what
// it lacks.  Any other folder is replaced.
TEST_F(BootImages, BackupKeepsAFinishedBackupOfTheRunningSystem)
{
    const Files partition = {{"zImage", payload("now kernel")}, {"rd.gz", payload("now rd")}};
    a_.disk("velmboot2", 1024, partition);
    a_.volume("/volume1", 1024);
    struct Case {
        const char *what;
        const char *marker;   // nullptr: none
        unsigned owner;
        bool kept;
    };
    // A case is kept only when the marker exists, its first line is the running build 7400, and
    // root owns the folder. Every other folder is replaced.
    const Case cases[] = {
        {"finished, this build", "7400\nzImage\n", 0, true},
        {"finished, another build", "7300\nzImage\n", 0, false},
        {"not finished", nullptr, 0, false},
        {"folder of another user", "7400\nzImage\n", 1000, false},
    };
    for (const Case &c : cases) {
        a_.remove("/volume1/velmb@ckup");
        // The same stale zImage goes into every case; whether it survives shows whether the folder
        // was kept.
        a_.writeFile("/volume1/velmb@ckup/zImage", "kernel of before");
        if (c.marker != nullptr) {
            a_.writeFile("/volume1/velmb@ckup/backup.complete", c.marker);
        }
        ASSERT_EQ(chown(a_.host("/volume1/velmb@ckup").c_str(), c.owner, c.owner), 0);
        std::string out = withPartition([] {
            BootFileRecord table[BootFileCount];
            markRows(table, {"zImage", "rd.gz"});
            printf("rc=%d\n", VELMBootBackupPatch(table, BootFileCount));
        });
        EXPECT_EQ(out, "rc=0\n") << c.what;
        // A kept folder keeps its old zImage and only gains rd.gz. In every case the marker is
        // rewritten for this run. A replaced folder is created with mode 700, while a kept one
        // stays at 755.
        EXPECT_EQ(a_.readFile("/volume1/velmb@ckup/zImage"), c.kept ? "kernel of before" : partition.at("zImage"))
            << c.what;
        EXPECT_EQ(a_.readFile("/volume1/velmb@ckup/rd.gz"), partition.at("rd.gz")) << c.what;
        EXPECT_EQ(a_.readFile("/volume1/velmb@ckup/backup.complete"), "7400\nzImage\nrd.gz\n") << c.what;
        EXPECT_EQ(sandbox::fileForm(a_, "/volume1/velmb@ckup"), c.kept ? "directory uid 0 mode 755" : "directory uid 0 mode 700")
            << c.what;
    }
    // The other user's folder was moved aside as it was, never used.
    std::vector<std::string> aside = sandbox::movedAside(a_, "/volume1/velmb@ckup");
    // Across all four cases exactly one folder was moved aside rather than removed, and both its
    // copy and its marker are unchanged.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(a_.readFile(aside[0] + "/zImage"), "kernel of before");
    EXPECT_EQ(a_.readFile(aside[0] + "/backup.complete"), "7400\nzImage\n");
}

// Another user's entries at the folder's name, or in a folder that is not
// root's own: the backup never writes through them, and a restore takes
// nothing from a folder or a copy that is not root's own (boot partition 2
// is then left as it is).
TEST_F(BootImages, OtherUsersEntriesAreNeverUsed)
{
    const Files partition = {{"zImage", payload("old kernel")}, {"grub_cksum.velm", payload("old grub")}};
    a_.disk("velmboot2", 1024, partition);
    a_.volume("/volume1", 1024);
    a_.writeFile("/etc/victim", "keep me");
    // A folder of the user's, with a link where a copy goes.
    a_.makeDir("/volume1/velmb@ckup", 0777);
    a_.symlink("/etc/victim", "/volume1/velmb@ckup/grub_cksum.velm");
    ASSERT_EQ(chown(a_.host("/volume1/velmb@ckup").c_str(), 1000, 1000), 0);
    ASSERT_EQ(lchown(a_.host("/volume1/velmb@ckup/grub_cksum.velm").c_str(), 1000, 1000), 0);
    std::string out = withPartition([] {
        BootFileRecord table[BootFileCount];
        markRows(table, {"zImage", "grub_cksum.velm"});
        printf("rc=%d\n", VELMBootBackupPatch(table, BootFileCount));
    });
    EXPECT_EQ(out, "rc=0\n");
    // The backup put a root-owned regular file with a single link where the symlink stood, and the
    // link's target keeps its text.
    EXPECT_EQ(a_.readFile("/etc/victim"), "keep me");
    EXPECT_EQ(sandbox::fileForm(a_, "/volume1/velmb@ckup/grub_cksum.velm"), "file uid 0 mode 644 links 1");
    EXPECT_EQ(a_.readFile("/volume1/velmb@ckup/grub_cksum.velm"), partition.at("grub_cksum.velm"));

    // Each case spoils one property of an otherwise proper backup folder, which is root's and mode
    // 700. The restore must return -1, log the given line and leave the disk files exactly as they
    // were.
    struct Case {
        const char *what;
        std::function<void(sandbox::Appliance &)> spoil;
        const char *line;
    } cases[] = {
        {"folder of another user",
         [](sandbox::Appliance &a) { (void)!chown(a.host("/volume1/velmb@ckup").c_str(), 1000, 1000); },
         R"(/volume1/velmb@ckup is not root's own folder closed to others: boot partition 2 is not restored from it$)"},
        {"folder open to others",
         [](sandbox::Appliance &a) { (void)!chmod(a.host("/volume1/velmb@ckup").c_str(), 0777); },
         R"(/volume1/velmb@ckup is not root's own folder closed to others)"},
        {"a copy of another user",
         [](sandbox::Appliance &a) { (void)!chown(a.host("/volume1/velmb@ckup/zImage").c_str(), 1000, 1000); },
         R"(/volume1/velmb@ckup/zImage is not root's own file: boot partition 2 is not restored from /volume1/velmb@ckup$)"},
        {"a copy that is a link",
         [](sandbox::Appliance &a) {
             a.remove("/volume1/velmb@ckup/zImage");
             a.symlink("/etc/victim", "/volume1/velmb@ckup/zImage");
         },
         R"(/volume1/velmb@ckup/zImage is not root's own file)"},
        {"a copy with a second name",
         [](sandbox::Appliance &a) {
             (void)!link(a.host("/volume1/velmb@ckup/zImage").c_str(), a.host("/volume1/hard").c_str());
         },
         R"(/volume1/velmb@ckup/zImage is not root's own file)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a_.remove("/volume1/velmb@ckup");
        a_.remove("/volume1/hard");
        a_.writeFile("/volume1/velmb@ckup/zImage", "the user's kernel");
        a_.writeFile("/volume1/velmb@ckup/grub_cksum.velm", "the user's grub");
        // Mode 700 is set before spoil runs, so each case differs from a proper folder in that one
        // change only.
        ASSERT_EQ(chmod(a_.host("/volume1/velmb@ckup").c_str(), 0700), 0);
        c.spoil(a_);
        out = withPartition([] {
            BootFileRecord table[BootFileCount];
            markRows(table, {"zImage", "grub_cksum.velm"});
            printf("restore=%d\n", VELMBootRestorePatch(table, BootFileCount));
        });
        EXPECT_EQ(out, "restore=-1\n");
        EXPECT_TRUE(hasLine(log_, c.line)) << allLines(log_);
        EXPECT_EQ(a_.diskFiles("velmboot2"), partition);
    }
}

TEST_F(BootImages, BackupOfAFileThatDoesNotFitFails)
{
    a_.disk("velmboot2", 2048, {{"zImage", payload("old kernel")}, {"model.dtb", payload("big tree", 300000)}});
    // The volume is made too small for the 300000-byte tree. The copy of model.dtb fails with
    // ENOSPC, and the backup fails even though that row is optional.
    a_.volume("/volume1", 64);
    std::string out = withPartition([] {
        BootFileRecord table[BootFileCount];
        markRows(table, {"zImage", "model.dtb"});   // model.dtb is optional
        printf("rc=%d\n", VELMBootBackupPatch(table, BootFileCount));
    });
    EXPECT_EQ(out, "rc=-1\n");
    EXPECT_TRUE(hasLine(log_, R"(fail to backup images\. copy of /tmp/bootmnt/model\.dtb to /volume1/velmb@ckup/model\.dtb failed \[No space left on device\]$)"))
        << allLines(log_);
    // Half a backup is none: the folder it made is gone again.
    EXPECT_FALSE(a_.exists("/volume1/velmb@ckup"));
}

TEST_F(BootImages, BackupFolderOnAVolumePathWithShellCharacters)
{
    a_.disk("velmboot2", 1024, {{"zImage", payload("old kernel")}});
    a_.makeDir("/volume1;touch /tmp/owned");
    std::string out = withPartition([] {
        BootFileRecord table[BootFileCount];
        markRows(table, {"zImage"});
        printf("rc=%d\n", VELMBootBackupPatch(table, BootFileCount));
    }, "/volume1;touch /tmp/owned");
    EXPECT_EQ(out, "rc=0\n");
    EXPECT_FALSE(a_.exists("/tmp/owned"));
    EXPECT_EQ(a_.readFile("/volume1;touch /tmp/owned/velmb@ckup/zImage"), payload("old kernel"));
}

// The installation, one appliance per case: which files end on the
// partition and what its checksum file then lists.
TEST(BootInstall, CopiesRemovesAndCollectsLines)
{
    const Files newFiles = {{"zImage", payload("new kernel")},   {"rd.gz", payload("new rd")},
                            {"grub_cksum.velm", payload("new grub")}, {"model.dtb", payload("new tree")},
                            {"hda1.tgz", payload("new archive")}, {"updater", payload("new updater")}};
    const Files oldFiles = {{"zImage", payload("old kernel")},      {"rd.gz", payload("old rd")},
                            {"grub_cksum.velm", payload("old grub")}, {"checksum.velm", "old list\n"},
                            {"hda1.tgz", payload("old archive")},   {"updater", payload("old updater")},
                            {"VERSION", "old version\n"},           {"model_r1.dtb", payload("old tree r1")}};
    // line(name) is the checksum line for the new content of name.
    auto line = [&newFiles](const char *name) { return sandbox::checksumLine(name, newFiles.at(name)); };
    // Lines whose path field only resembles a renewed file's name.
    using sandbox::checksumLine;
    const std::string decoys = checksumLine("zImage.old", "decoy one") + checksumLine("bzImage", "decoy two") +
                               checksumLine("rdxgz", "decoy three") + checksumLine("old/model.dtb", "decoy four");
    // The patch's full list puts the decoys first, then the renewed files in an order that differs
    // from the table's.
    const std::string fullList = decoys + line("model.dtb") + line("rd.gz") + line("hda1.tgz") +
                                 line("grub_cksum.velm") + line("updater") + line("zImage");

    struct Case {
        const char *what;
        int emmc, small;
        std::string patchList;
        int rc;
        std::string partitionList;              // the partition's checksum file after
        std::vector<std::string> newOnes;      // files that carry the new content
        std::vector<std::string> oldOnes;      // files that still carry the old content
        std::vector<std::string> absent;
    };
    // full: old hda1.tgz, updater and VERSION are removed from the partition, and the partition
    // list keeps only the four boot files, in table order, with the decoys dropped. eMMC also
    // installs and lists hda1.tgz. small installs the files but keeps the old list. With no rd.gz
    // line, the install fails after zImage.
    const Case cases[] = {
        {"full", 0, 0, fullList, 0,
         line("zImage") + line("rd.gz") + line("grub_cksum.velm") + line("model.dtb"),
         {"zImage", "rd.gz", "grub_cksum.velm", "model.dtb"}, {"model_r1.dtb"}, {"hda1.tgz", "updater", "VERSION"}},
        {"eMMC", 1, 0, fullList, 0,
         line("zImage") + line("rd.gz") + line("grub_cksum.velm") + line("hda1.tgz") + line("model.dtb"),
         {"zImage", "rd.gz", "grub_cksum.velm", "hda1.tgz", "model.dtb"}, {"model_r1.dtb"}, {"updater", "VERSION"}},
        {"small", 0, 1, decoys, 0, "old list\n", {"zImage", "rd.gz", "grub_cksum.velm", "model.dtb"},
         {"model_r1.dtb"}, {"hda1.tgz", "updater", "VERSION"}},
        {"no line for rd.gz", 0, 0, decoys + line("zImage") + line("grub_cksum.velm") + line("model.dtb"), -1,
         "old list\n", {"zImage"}, {"rd.gz", "grub_cksum.velm", "hda1.tgz", "updater", "VERSION"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A local subclass lets each case build its own appliance. gtest does not run SetUp for
        // it, so the test calls SetUp by hand.
        struct Runner : BootImages {
            void TestBody() override {}
        } t;
        t.SetUp();   // the same system and patch in every case
        t.a_.disk("velmboot2", 1024, oldFiles);
        t.patch(newFiles);
        t.a_.writeFile(std::string(kPatch) + "/checksum.velm", c.patchList);
        std::string out = t.withPartition([&c] {
            BootFileRecord table[BootFileCount];
            memcpy(table, BootFileTable, sizeof(table));
            int init = VELMBootInitPatch(table, BootFileCount);
            int rc = VELMBootInstallPatch(table, BootFileCount, c.small);
            printf("init=%d rc=%d", init, rc);
            // Verification runs only after a successful install that was not small, since a small
            // install keeps the old checksum file.
            if (rc == 0 && !c.small) {
                printf(" verify=%d", VELMBootVerifyPatch("/tmp/bootmnt"));
            }
            printf("\n");
        }, "/volume1", c.emmc);
        EXPECT_EQ(out, "init=0 rc=" + std::to_string(c.rc) + (c.rc == 0 && !c.small ? " verify=0" : "") + "\n");
        EXPECT_EQ(t.a_.diskReadFile("velmboot2", "checksum.velm"), c.partitionList);
        for (const std::string &n : c.newOnes) {
            EXPECT_EQ(t.a_.diskReadFile("velmboot2", n), newFiles.at(n)) << n;
        }
        for (const std::string &n : c.oldOnes) {
            EXPECT_EQ(t.a_.diskReadFile("velmboot2", n), oldFiles.at(n)) << n;
        }
        std::vector<std::string> listed = t.a_.diskListFiles("velmboot2");
        for (const std::string &n : c.absent) {
            EXPECT_EQ(std::count(listed.begin(), listed.end(), n), 0) << n;
        }
        // The patch has no vendor file, so neither vendor name may be created on the partition.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "vender") + std::count(listed.begin(), listed.end(), "vendor"), 0);
        if (c.rc != 0) {
            EXPECT_TRUE(hasLine(t.log_, R"(Fail to get checksum\. \[rd\.gz)")) << allLines(t.log_);
        }
    }
}

TEST_F(BootImages, RestoreBringsThePartitionBack)
{
    const Files before = {{"zImage", payload("old kernel")}, {"rd.gz", payload("old rd")},
                          {"grub_cksum.velm", payload("old grub")},
                          {"checksum.velm", sandbox::checksumLine("zImage", payload("old kernel")) +
                                                sandbox::checksumLine("rd.gz", payload("old rd"))}};
    const Files newFiles = {{"zImage", payload("new kernel")}, {"rd.gz", payload("new rd")},
                            {"model.dtb", payload("new tree")}, {"model_r1.dtb", payload("new tree r1")}};
    a_.disk("velmboot2", 1024, before);
    a_.volume("/volume1", 1024);
    patch(newFiles);
    // The patch's checksum file lists every new file, so both the install and the verify have a
    // line for each one.
    std::string list;
    for (const auto &[name, content] : newFiles) {
        list += sandbox::checksumLine(name, content);
    }
    a_.writeFile(std::string(kPatch) + "/checksum.velm", list);
    std::string out = withPartition([] {
        BootFileRecord table[BootFileCount];
        markRows(table, {"zImage", "rd.gz", "model.dtb", "model_r1.dtb", "checksum.velm"});
        // Backup, install and a first verify must all succeed before the partition is spoiled.
        int backup = VELMBootBackupPatch(table, BootFileCount);
        int install = VELMBootInstallPatch(table, BootFileCount, 0);
        printf("backup=%d install=%d verify=%d", backup, install, VELMBootVerifyPatch("/tmp/bootmnt"));
        // One flipped byte in a renewed file.
        int fd = open("/tmp/bootmnt/zImage", O_WRONLY);
        (void)!pwrite(fd, "#", 1, 100);
        close(fd);
        // Verification catches the single changed byte at offset 100 of zImage and returns -1.
        printf(" changed=%d", VELMBootVerifyPatch("/tmp/bootmnt"));
        // A file new with the patch that is gone already counts as removed.
        unlink("/tmp/bootmnt/model_r1.dtb");
        // The restore copies back the backed-up files and removes files that came new with the
        // patch. model_r1.dtb, already deleted, still logs a successful removal. grub_cksum.velm,
        // being unmarked, is skipped.
        printf(" restore=%d", VELMBootRestorePatch(table, BootFileCount));
        // A backup that no longer matches the old checksum file: the files
        // are copied back, but the partition does not count as restored.
        fd = open("/volume1/velmb@ckup/rd.gz", O_WRONLY);
        (void)!pwrite(fd, "#", 1, 100);
        close(fd);
        printf(" bad backup=%d", VELMBootRestorePatch(table, BootFileCount));
        // Writing back the original byte at offset 100 makes the backup match the old checksum
        // file again, so the third restore returns 0.
        fd = open("/volume1/velmb@ckup/rd.gz", O_WRONLY);
        (void)!pwrite(fd, payload("old rd").data() + 100, 1, 100);
        close(fd);
        printf(" again=%d\n", VELMBootRestorePatch(table, BootFileCount));
    });
    EXPECT_EQ(out, "backup=0 install=0 verify=0 changed=-1 restore=0 bad backup=-1 again=0\n");
    std::vector<std::string> names;
    for (const auto &[name, content] : before) {
        names.push_back(name);
        EXPECT_EQ(a_.diskReadFile("velmboot2", name), content) << name;
    }
    // The partition ends with exactly the files it had before; model.dtb is gone.
    EXPECT_EQ(a_.diskListFiles("velmboot2"), names);
    EXPECT_TRUE(hasLine(log_, R"(VELMBootVerifyPatch\(\d+\): fail to copy checksum file\.$)")) << allLines(log_);
    // No single file failed to copy back in any of the three restores.
    EXPECT_FALSE(hasLine(log_, R"(Restore \[.*\] fail)")) << allLines(log_);
    EXPECT_TRUE(hasLine(log_, R"(Removing file \[/tmp/bootmnt/model_r1\.dtb\], result\[0\]$)")) << allLines(log_);
    EXPECT_TRUE(hasLine(log_, R"(the restored files do not match /tmp/bootmnt/checksum\.velm$)")) << allLines(log_);
    EXPECT_TRUE(hasLine(log_, R"(Skip restoring \[grub_cksum\.velm\]$)")) << allLines(log_);
}

// The vendor row is copied onto the partition under its patch name: the
// backup and the restore take that name too, so the file comes back as it
// was, or goes when it was not there.
TEST_F(BootImages, RestoreOfTheVendorRowUnderBothNames)
{
    const Files before = {{"vender", payload("old vendor data")}, {"zImage", payload("old kernel")},
                          {"checksum.velm", sandbox::checksumLine("zImage", payload("old kernel"))}};
    a_.disk("velmboot2", 1024, before);
    a_.volume("/volume1", 1024);
    std::string out = withPartition([] {
        BootFileRecord table[BootFileCount];
        markRows(table, {"vendor", "checksum.velm"});
        int backup = VELMBootBackupPatch(table, BootFileCount);
        // What the install leaves: the new data under both names.
        for (const char *name : {"/tmp/bootmnt/vender", "/tmp/bootmnt/vendor"}) {
            int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            (void)!write(fd, "new vendor data", 15);
            close(fd);
        }
        printf("backup=%d restore=%d\n", backup, VELMBootRestorePatch(table, BootFileCount));
    });
    EXPECT_EQ(out, "backup=0 restore=0\n");
    for (const auto &[name, content] : before) {
        EXPECT_EQ(a_.diskReadFile("velmboot2", name), content) << name;
    }
    // vendor did not exist before and is removed, while vender gets its old content back from the
    // backup.
    EXPECT_EQ(a_.diskListFiles("velmboot2"), (std::vector<std::string>{"checksum.velm", "vender", "zImage"}));
}

TEST_F(BootImages, RemoveFileMountsItself)
{
    a_.disk("velmboot2", 1024, {{"i211Tools.tgz", "tools"}, {"zImage", payload("kernel")}});
    sandbox::RunResult r = a_.runFunction([] {
        printf("present=%d ", VELMBootRemoveFile("i211Tools.tgz"));
        // Removing a file that is not on the partition still returns 0.
        printf("absent=%d ", VELMBootRemoveFile("realtek-r8168-pg-tools.txz"));
        // The semaphore reads 1 again, so the call released what it took while mounting the
        // partition.
        int id = semget(0x09335808, 1, 0);
        printf("sem=%d\n", semctl(id, 0, GETVAL));
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "present=0 absent=0 sem=1\n");
    EXPECT_EQ(a_.diskListFiles("velmboot2"), std::vector<std::string>{"zImage"});

    sandbox::Appliance bare;   // no boot partition
    bare.kernelEntry("velm_install_flag", "0");
    // rc & 0xff fits rc into an 8-bit exit status; 255 means the low byte of rc is 0xff, as it is
    // for -1.
    r = bare.runFunction([] { return VELMBootRemoveFile("i211Tools.tgz") & 0xff; });
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(hasLine(r.syslog, R"(Failed to mount boot partition$)")) << allLines(r.syslog);

    // A dead holder's mount that will not go: the message file says so.
    r = a_.runFunction([] {
        // Every unmount through this hook fails with EPERM, so the mount made below stays in
        // place. The hook is cleared before the test's own umount.
        VELMBootUmountCallSet([](const char *, int) {
            errno = EPERM;
            return -1;
        });
        mkdir("/tmp/bootmnt", 0755);
        // The mount is made in advance, just as a run that stopped partway would leave it.
        mount("/dev/velmboot2", "/tmp/bootmnt", "ext2", 0, nullptr);
        int rc = VELMBootRemoveFile("i211Tools.tgz");
        VELMBootUmountCallSet(nullptr);
        umount("/tmp/bootmnt");
        return rc & 0xff;
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(a_.readFile("/tmp/update.message"),
              "extramsg=\"The boot partition is still mounted on /tmp/bootmnt by an update that stopped, and it cannot"
              " be unmounted. Restart the system, then update again.\"\n");
}

TEST(BootSync, DumpSyncDump)
{
    struct Case {
        const char *what;
        int dump;
        const char *dumpBody, *syncBody;
        bool negative;
        size_t dumps, syncs;
        const char *message;
    };
    // dump decides whether the dump tool runs at all. With dump on, the sequence is dump, sync,
    // dump, and the exit codes 3 and 1 still give a non-negative result. A killed dump stops
    // before sync, and a killed dump or sync makes the result negative.
    const Case cases[] = {
        {"with dump", 1, "exit 3", "exit 1", false, 2, 1, nullptr},
        {"without dump", 0, "exit 0", "exit 0", false, 0, 1, nullptr},
        {"dump killed", 1, "kill -KILL $$", "exit 0", true, 1, 0, R"(VELMSysStatusDump\(\) failed)"},
        {"sync killed", 1, "exit 0", "kill -KILL $$", true, 1, 1, R"(QARNCExecl\(/bin/sync\)i failed)"},
    };
    for (const Case &c : cases) {
        sandbox::Appliance a;
        a.fakeToolScript("/usr/velm/sbin/velm_system_dump", c.dumpBody);
        a.fakeToolScript("/usr/bin/sync", c.syncBody);
        int dump = c.dump;
        sandbox::RunResult r = a.runFunction([dump] {
            printf("%d\n", VELMSyncCmd(dump));
            fflush(stdout);
            return 0;
        });
        // Only the sign of the printed result is checked; the call counts and the log line are
        // checked separately.
        EXPECT_EQ(std::stoi(r.out) < 0, c.negative) << c.what << r.out;
        EXPECT_EQ(a.toolCalls("/usr/velm/sbin/velm_system_dump").size(), c.dumps) << c.what;
        EXPECT_EQ(a.toolCalls("/usr/bin/sync").size(), c.syncs) << c.what;
        if (c.message != nullptr) {
            EXPECT_TRUE(hasLine(r.syslog, std::string("updater_boot\\.cpp:\\d+ ") + c.message)) << allLines(r.syslog);
        }
    }
}

}  // namespace
