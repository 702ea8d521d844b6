// The factory partition's verification, the check of a patch's own files
// against their checksum lines, and the kernel-entry writer, in the sandbox
// appliance (they act on fixed paths such as "/tmp/bootmnt").
#include "updt.h"
#include "velm.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::Appliance;
using sandbox::hasLine;

// The checksum tool in the form the verification runs it; its calls are
// logged, so a test sees which files were checked in which order.
void checksumTool(Appliance &a)
{
    a.cksumTool();
}

// A file in the appliance and its checksum line as the writer makes it.
std::string put(Appliance &a, const std::string &dir, const std::string &name, const std::string &content)
{
    a.writeFile(dir + "/" + name, content);
    std::string host = a.host(dir + "/" + name);
    int64_t pos = -1, sum = 0, size = 0;
    EXPECT_EQ(QARNCCksumSample(host.c_str(), &pos, &sum, &size), 0) << name;
    FILE *p = popen(("/usr/bin/cksum '" + host + "'").c_str(), "r");
    unsigned long crc = 0;
    EXPECT_NE(p, nullptr);
    if (p != nullptr) {
        EXPECT_EQ(fscanf(p, "%lu", &crc), 1);
        pclose(p);
    }
    return std::to_string(crc) + " " + std::to_string(size) + " " + name + " " + std::to_string(pos + size) + " " +
           std::to_string(sum) + "\n";
}

// ---- the patch's own files ----

TEST(VerifyPatchFiles, EachNameNeedsOneMatchingLineOfItsOwn)
{
    Appliance a;
    checksumTool(a);
    const std::string dir = "/upd";
    std::string lines = put(a, dir, "updater_manutil", "#!/bin/sh\necho manutil\n") +
                        put(a, dir, "uboot_do_upd.sh", "#!/bin/sh\necho uboot\n") +
                        put(a, dir, "sub/tool", "nested tool\n") + put(a, dir, "twice", "first content\n");
    lines += put(a, dir, "twice", "second content\n");   // two lines: neither vouches alone
    lines += put(a, dir, "changed", "before\n");
    a.writeFile(dir + "/changed", "after!!\n");
    lines += put(a, dir, "gone", "soon removed\n");
    a.remove(dir + "/gone");
    a.writeFile(dir + "/checksum.velm", lines);
    a.writeFile(dir + "/unlisted", "no line\n");
    // Files whose bytes could change after their check: another user's, one
    // that others may write, one with a second link; and a link.
    lines += put(a, dir, "theirs", "his tool\n") + put(a, dir, "open", "open tool\n") +
             put(a, dir, "linked", "linked tool\n");
    EXPECT_EQ(chown(a.host(dir + "/theirs").c_str(), 1000, 1000), 0);
    EXPECT_EQ(chmod(a.host(dir + "/open").c_str(), 0666), 0);
    EXPECT_EQ(link(a.host(dir + "/linked").c_str(), a.host("/linked.too").c_str()), 0);
    a.symlink("updater_manutil", dir + "/symlink");
    lines += sandbox::checksumLine("symlink", "#!/bin/sh\necho manutil\n");
    a.writeFile(dir + "/checksum.velm", lines);

    struct Case {
        std::vector<const char *> names;
        int result;
    } cases[] = {
        {{"updater_manutil", "uboot_do_upd.sh"}, 0},
        {{}, 0},
        {{"sub/tool"}, 0},
        {{"tool"}, -1},              // the path field is compared whole
        {{"UPDATER_MANUTIL"}, -1},
        {{"unlisted"}, -1},
        {{"twice"}, -1},
        {{"changed"}, -1},
        {{"gone"}, -1},
        {{"updater_manutil", "unlisted"}, -1},
        {{"updater_manutil", nullptr}, -1},
        {{"theirs"}, -1},
        {{"open"}, -1},
        {{"linked"}, -1},
        {{"symlink"}, -1},
    };
    for (const Case &c : cases) {
        auto r = a.runFunction([&c, &dir] {
            QARNCFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return UPDTVerifyPatchFiles(fd.get(), dir.c_str(), c.names.data(), static_cast<int>(c.names.size()),
                                        nullptr) &
                   0xff;
        });
        std::string what = c.names.empty() ? "(none)" : (c.names[0] ? c.names[0] : "(null)");
        EXPECT_EQ(r.status, c.result & 0xff) << what << "\n" << allLines(r.syslog);
    }

    // The descriptor handed back is the file that was checked, whatever
    // stands at its name afterwards.
    auto held = a.runFunction([&dir] {
        const char *names[] = {"uboot_do_upd.sh"};
        QARNCFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QARNCFd checked[1];
        if (UPDTVerifyPatchFiles(fd.get(), dir.c_str(), names, 1, checked) != 0 || !checked[0] ||
            renameat(fd.get(), "unlisted", fd.get(), "uboot_do_upd.sh") != 0) {
            return 1;
        }
        char buf[64] = "";
        ssize_t n = pread(checked[0].get(), buf, sizeof(buf) - 1, 0);
        fputs(n > 0 ? buf : "", stdout);
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(held.status, 0) << allLines(held.syslog);
    EXPECT_EQ(held.out, "#!/bin/sh\necho uboot\n");

    // Without a checksum file, and with bad arguments.
    a.remove(dir + "/checksum.velm");
    auto r = a.runFunction([&dir] {
        const char *names[] = {"updater_manutil"};
        QARNCFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return (UPDTVerifyPatchFiles(fd.get(), dir.c_str(), names, 1, nullptr) == -1 &&
                UPDTVerifyPatchFiles(-1, dir.c_str(), names, 1, nullptr) == -1 &&
                UPDTVerifyPatchFiles(fd.get(), nullptr, names, 1, nullptr) == -1 &&
                UPDTVerifyPatchFiles(fd.get(), dir.c_str(), nullptr, 1, nullptr) == -1)
                   ? 0
                   : 1;
    });
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
}

// ---- the factory partition ----

class FactoryPartition : public ::testing::Test {
protected:
    FactoryPartition()
    {
        checksumTool(a);
        efi_ = put(a, kEfi, "bootx64.efi", "efi loader image\n") + put(a, kEfi, "grub.cfg", "menuentry x {}\n");
        a.writeFile(std::string(kEfi) + "/checksum.velm", efi_);
        whole_ = put(a, VELM_BOOT_MOUNT_POINT, "factory.img", "factory image data\n");
        a.writeFile(std::string(VELM_BOOT_MOUNT_POINT) + "/checksum.velm", whole_);
        a.remove("/.sandbox/calls");
        a.makeDir("/.sandbox/calls");
    }

    // The files the checksum tool was asked about, in order.
    std::vector<std::string> checked() const
    {
        std::vector<std::string> files;
        for (const std::string &call : a.toolCalls("/usr/bin/cksum")) {
            if (!call.empty()) {
                files.push_back(call.substr(call.rfind('/') + 1));
            }
        }
        return files;
    }

    static constexpr char kEfi[] = "/tmp/bootmnt/EFI/boot";
    Appliance a;
    std::string efi_, whole_;
};

TEST_F(FactoryPartition, MaskChoosesTheChecksAndTheBootFolderComesFirst)
{
    struct Case {
        int mask;
        bool spoilEfi;
        int result;
        std::vector<std::string> checked;
    } cases[] = {
        {1, false, 0, {"bootx64.efi", "grub.cfg"}},
        {2, false, 0, {"factory.img"}},
        {3, false, 0, {"bootx64.efi", "grub.cfg", "factory.img"}},
        // A boot folder that fails stops before the whole partition.
        {3, true, -1, {"bootx64.efi", "grub.cfg"}},
        {2, true, 0, {"factory.img"}},
    };
    for (const Case &c : cases) {
        a.writeFile(std::string(kEfi) + "/grub.cfg", c.spoilEfi ? "menuentry y {}\n" : "menuentry x {}\n");
        a.remove("/.sandbox/calls");
        a.makeDir("/.sandbox/calls");
        auto r = a.runFunction([&c] { return VELMFactoryVerifyPatch(c.mask) & 0xff; });
        std::string what = "mask " + std::to_string(c.mask) + (c.spoilEfi ? " spoilt" : "");
        EXPECT_EQ(r.status, c.result & 0xff) << what;
        EXPECT_EQ(checked(), c.checked) << what;
        EXPECT_EQ(hasLine(r.syslog, R"(^VELMFactoryVerifyPatch\([0-9]+\): fail to verify checksum\.$)"), c.result != 0)
            << what << allLines(r.syslog);
    }
    auto r = a.runFunction([] { return VELMFactoryVerifyPatch(0) & 0xff; });
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(hasLine(r.syslog, R"(^VELMFactoryVerifyPatch\([0-9]+\): invalid parameters\.$)")) << allLines(r.syslog);
}

TEST(FactoryUpgrade, OneNeedTestAndNoMount)
{
    Appliance a;
    a.kernelEntry("velm_hw_version", "DX-j1\n");
    a.kernelEntry("velm_install_flag", "0");
    auto r = a.runFunction([] {
        int flag = 7;
        int rc = UPDTFactoryUpgrade(&flag);
        printf("rc=%d flag=%d null=%d\n", rc, flag, UPDTFactoryUpgrade(nullptr));
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "rc=0 flag=0 null=21\n");
    int needs = 0;
    for (const std::string &m : r.syslog) {
        needs += m.find("This model DX needs no factory upgrade") != std::string::npos;
    }
    EXPECT_EQ(needs, 1) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_factory\.cpp:[0-9]+ Error parameter$)")) << allLines(r.syslog);
    EXPECT_FALSE(a.exists("/tmp/bootmnt"));
    EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0");
}

// ---- what a dead BIOS step left ----

// The note of the setting that a dead run's BIOS step replaced counts only
// as root's own regular file holding 0 or 1 (one line end may follow): that
// value goes back.  Any other note is removed and the setting is set to 1.
// Either way the note is gone and a line says what was done.
TEST(BiosStepLeftovers, OnlyANoteOf0Or1IsPutBack)
{
    const std::string note = "/run/updater/hardlockup_panic";
    const std::string back = "it is set back to ";
    const std::string removed = "and its note /run/updater/hardlockup_panic ";
    const std::string reset = ": the note is removed and the setting is set to 1$";
    struct Case {
        const char *what;
        std::string content;
        const char *form;   // "file", "user" (another user's file) or "link" (to root's file)
        const char *setting;
        std::string line;
    } cases[] = {
        {"0", "0", "file", "0", back + "0$"},
        {"1 and a line end", "1\n", "file", "1", back + "1$"},
        {"2", "2", "file", "1", removed + "holds neither 0 nor 1" + reset},
        {"twenty digits", "12345678901234567890", "file", "1", removed + "holds neither 0 nor 1" + reset},
        {"4 MB of digits", std::string(4 << 20, '1'), "file", "1", removed + "holds neither 0 nor 1" + reset},
        {"empty", "", "file", "1", removed + "holds neither 0 nor 1" + reset},
        {"two line ends", "0\n\n", "file", "1", removed + "holds neither 0 nor 1" + reset},
        {"another user's 0", "0", "user", "1", removed + "is not root's own regular file" + reset},
        {"a link to root's 0", "0", "link", "1", removed + "is not root's own regular file" + reset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance a;
        // The setting as the dead run left it: not what the note asks for.
        a.kernelEntry("hardlockup_panic", std::string(c.setting) == "0" ? "1" : "0");
        const std::string form = c.form;
        const std::string file = form == "link" ? "/run/updater/elsewhere" : note;
        a.writeFile(file, c.content, 0600);
        if (form == "user") {
            ASSERT_EQ(chown(a.host(file).c_str(), 1000, 1000), 0);
        } else if (form == "link") {
            a.symlink(file, note);
        }
        auto r = a.runFunction([] {
            UPDTBiosStepLeftoversClear();
            return 0;
        });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(a.readKernelEntry("hardlockup_panic"), c.setting) << allLines(r.syslog);
        EXPECT_FALSE(a.exists(note));
        EXPECT_TRUE(hasLine(r.syslog, "^updater_factory\\.cpp:[0-9]+ a run that died in its BIOS step left "
                                      "/proc/sys/kernel/hardlockup_panic changed[:,] " +
                                          c.line))
            << allLines(r.syslog);
    }
}

// ---- the kernel-entry writer ----

TEST(WriteFile, RefusalAtTheFlushIsAFailure)
{
    Appliance a;
    a.volume("/small", 4);
    a.writeFile("/small/filler", std::string(4096, 'x'));
    auto r = a.runFunction([] {
        // A device that refuses every byte, as a kernel entry refuses a value.
        if (mknod("/dev/full", S_IFCHR | 0666, makedev(1, 7)) != 0) {
            return 100;
        }
        mkdir("/kernel", 0755);
        printf("full=%d nospace=%d ok=%d nofile=%d nopath=%d notext=%d\n", UPDTWriteFile("/dev/full", "1"),
               UPDTWriteFile("/small/panic", "1"), UPDTWriteFile("/kernel/panic", "0"),
               UPDTWriteFile("/no/such/dir/panic", "1"), UPDTWriteFile(nullptr, "1"),
               UPDTWriteFile("/kernel/panic2", nullptr));
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "full=-1 nospace=-1 ok=0 nofile=-1 nopath=-1 notext=-1\n");
    EXPECT_EQ(a.readFile("/kernel/panic"), "0");
    EXPECT_TRUE(hasLine(r.syslog, "^updater_factory\\.cpp:[0-9]+ can't write content, 1 1\n$")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, "^updater_factory\\.cpp:[0-9]+ cannot open file\n$")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, "^updater_factory\\.cpp:[0-9]+ parameter error\n$")) << allLines(r.syslog);
}

}  // namespace
