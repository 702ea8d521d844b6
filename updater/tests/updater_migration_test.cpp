// The patch file list and the migration backup: the recovery patch that the
// backup leaves on a loop root partition "/dev/sata1p1" in the sandbox
// appliance must pass the directory verification and hold exactly the
// listed files.
#include "updt.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;

constexpr const char kUpdateDir[] = "/upd@te";
constexpr const char *kExcluded[] = {
    "hda1.tgz",       "indexdb.txz",  "velmhdpack_img.txz",    "checksum.velm", "Velmorix.sig",
    "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",  "configupdate",
};

using sandbox::randomBytes;

// The lines that the backup's own source logged, in their order.
std::vector<std::string> backupLines(const std::vector<std::string> &syslog)
{
    return sandbox::sourceLines(syslog, "updater_migration.cpp");
}

// UPDTListPatchFiles on a host directory: the result and the sorted names.
struct Listing {
    int rc = 0;
    int count = 0;
    std::vector<std::string> names;
};

Listing listPatchFiles(const std::string &dir, size_t slots, size_t bytes = 0)
{
    std::vector<char> buf(slots * UPDT_PATCH_NAME_SIZE + 64, '\x7f');
    auto *names = reinterpret_cast<char (*)[UPDT_PATCH_NAME_SIZE]>(buf.data());
    Listing l;
    l.rc = UPDTListPatchFiles(dir.c_str(), names, bytes ? bytes : slots * UPDT_PATCH_NAME_SIZE, &l.count);
    for (int i = 0; i < l.count; ++i) {
        l.names.emplace_back(names[i]);
    }
    std::sort(l.names.begin(), l.names.end());
    // Nothing is written beyond the bytes given.
    size_t given = bytes ? bytes : slots * UPDT_PATCH_NAME_SIZE;
    for (size_t i = given; i < buf.size(); ++i) {
        if (buf[i] != '\x7f') {
            l.rc = 1000;
        }
    }
    return l;
}

TEST(PatchFileList, TakesRegularFilesAndTheSasTool)
{
    sandbox::Appliance app;
    std::string d = "/patch";
    for (const char *name : kExcluded) {
        app.writeFile(d + "/" + name, "x");
    }
    std::string longName(255, 'n');
    for (const std::string name : {"VERSION", "--help", "zImage", "Velmorix.sig.old", longName.c_str()}) {
        app.writeFile(d + "/" + name, "x");
    }
    app.writeFile(d + "/sas_fw_upgrade_tool/tool.bin", "t");
    app.writeFile(d + "/packages/a.spk", "p");          // other directories are skipped
    app.symlink("VERSION", d + "/version.link");        // links are never followed
    app.symlink("sas_fw_upgrade_tool", d + "/sas.link");
    auto l = listPatchFiles(app.host(d), 32);
    EXPECT_EQ(l.rc, 0);
    std::vector<std::string> want{"--help", "VERSION", "Velmorix.sig.old", "sas_fw_upgrade_tool", "zImage", longName};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(l.names, want);
}

TEST(PatchFileList, SlotsAndArguments)
{
    sandbox::Appliance app;
    for (int i = 0; i < 33; ++i) {
        app.writeFile("/p33/f" + std::to_string(i), "x");
        if (i < 32) {
            app.writeFile("/p32/f" + std::to_string(i), "x");
        }
    }
    app.writeFile("/p2/a", "x");
    app.writeFile("/p2/b", "x");
    struct Case {
        const char *what;
        std::string dir;
        size_t slots, bytes;
        int rc, count;
    } cases[] = {
        {"33 files into 32 slots", app.host("/p33"), 32, 0, -7, 32},
        {"32 files into 32 slots", app.host("/p32"), 32, 0, 0, 32},
        // Room for one and a part of a second slot: the second name does not fit.
        {"a slot and a part", app.host("/p2"), 1, 300, -7, 1},
        {"no room at all", app.host("/p2"), 1, 100, -7, 0},
        {"missing directory", app.host("/none"), 4, 0, -5, 0},
    };
    for (const auto &c : cases) {
        auto l = listPatchFiles(c.dir, std::max<size_t>(c.slots, 2), c.bytes ? c.bytes : c.slots * 256);
        EXPECT_EQ(l.rc, c.rc) << c.what;
        EXPECT_EQ(l.count, c.count) << c.what;
    }
    char names[1][UPDT_PATCH_NAME_SIZE];
    int count = 0;
    EXPECT_EQ(UPDTListPatchFiles(nullptr, names, sizeof(names), &count), -1);
    EXPECT_EQ(UPDTListPatchFiles("/", nullptr, sizeof(names), &count), -1);
    EXPECT_EQ(UPDTListPatchFiles("/", names, sizeof(names), nullptr), -1);
}

// A patch in the update directory with its "checksum.velm", on an appliance
// with a root partition.
struct Migration {
    sandbox::Appliance app;
    std::string lines;                 // the patch's checksum file
    std::map<std::string, std::string> lineOf;

    explicit Migration(long long rootKB)
    {
        app.cksumTool();
        if (rootKB > 0) {
            app.disk("sata1p1", rootKB, {{"etc.defaults/VERSION", "buildnumber=\"7400\"\n"}});
        }
    }

    // A patch file, with its line in the patch's checksum file unless told not to.
    void file(const std::string &name, const std::string &content, bool listed = true)
    {
        std::string path = std::string(kUpdateDir) + "/" + name;
        app.writeFile(path, content);
        if (!listed) {
            return;
        }
        int64_t pos = -1, sum = 0, size = 0;
        EXPECT_EQ(QARNCCksumSample(app.host(path).c_str(), &pos, &sum, &size), 0) << name;
        std::string line = std::to_string(sandbox::posixCksum(content)) + " " + std::to_string(size) + " " +
                           name + " " + std::to_string(pos + size) + " " + std::to_string(sum);
        lineOf[name] = line;
        lines += line + "\n";
        app.writeFile(std::string(kUpdateDir) + "/checksum.velm", lines);
    }

    // The backup from the update directory; then the recovery patch is
    // verified on the root partition mounted again, and whether the backup
    // left the partition mounted is told.
    sandbox::RunResult backup()
    {
        return app.runFunction([] {
            if (chdir(kUpdateDir) != 0) {
                return 3;
            }
            int rc = UPDTMigrationBackup();
            FILE *mounts = fopen("/proc/mounts", "r");
            char line[512];
            bool mounted = false;
            while (mounts != nullptr && fgets(line, sizeof(line), mounts) != nullptr) {
                mounted = mounted || strstr(line, " " UPDT_ROOT_MOUNT " ") != nullptr;
            }
            if (mounts != nullptr) {
                fclose(mounts);
            }
            printf("mounted=%d\n", mounted ? 1 : 0);
            if (rc == 0 && UPDTMountRootPartition("/dev/sata1p1") == 0) {
                printf("verify=%d\n", QARNCCksumCheckDir(UPDT_RECOVERY_PATCH_DIR));
                UPDTUmount(UPDT_ROOT_MOUNT);
            }
            fflush(stdout);
            return rc == 0 ? 0 : rc == -1 ? 1 : 2;
        });
    }
};

// Names that a shell or cp would read as something else are copied as
// files, and the recovery patch holds exactly the listed files with their
// own lines: "updater" does not take the line of "updater_manutil".
TEST(MigrationBackup, RecoveryPatchHoldsTheListedFiles)
{
    Migration m(8 * 1024);
    m.file("--help", "help text\n");
    m.file("-rf", randomBytes(3000, 1));
    m.file("x$(date>owned)", "not a command\n");
    m.file("updater", randomBytes(70000, 2));
    m.file("updater_manutil", "manutil\n");   // excluded, its line must not follow "updater"
    m.file("hda1.tgz", randomBytes(5000, 3));
    m.file("sas_fw_upgrade_tool/tool.bin", randomBytes(100, 4));
    m.file("sas_fw_upgrade_tool/sub/fw.img", randomBytes(4000, 5));
    m.file("sas_fw_upgrade_tool_old", "a neighbour, not below the directory\n");
    auto r = m.backup();
    ASSERT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_EQ(r.out, "mounted=0\nverify=0\n") << allLines(r.syslog);
    EXPECT_EQ(backupLines(r.syslog),
              std::vector<std::string>{"successfully backup image for System Migration in path (/tmpRoot/.velm/patch)."})
        << allLines(r.syslog);

    std::vector<std::string> files = m.app.diskListFiles("sata1p1");
    std::vector<std::string> want{".velm/patch/--help",
                                  ".velm/patch/-rf",
                                  ".velm/patch/checksum.velm",
                                  ".velm/patch/sas_fw_upgrade_tool/sub/fw.img",
                                  ".velm/patch/sas_fw_upgrade_tool/tool.bin",
                                  ".velm/patch/sas_fw_upgrade_tool_old",
                                  ".velm/patch/updater",
                                  ".velm/patch/x$(date>owned)",
                                  "etc.defaults/VERSION"};
    EXPECT_EQ(files, want);
    // The recovery checksum file holds the lines of exactly these files.
    std::string recovery = m.app.diskReadFile("sata1p1", ".velm/patch/checksum.velm");
    std::vector<std::string> got;
    for (size_t i = 0, j; (j = recovery.find('\n', i)) != std::string::npos; i = j + 1) {
        got.push_back(recovery.substr(i, j - i));
    }
    std::sort(got.begin(), got.end());
    std::vector<std::string> wantLines;
    for (const char *name : {"--help", "-rf", "x$(date>owned)", "updater", "sas_fw_upgrade_tool/tool.bin",
                             "sas_fw_upgrade_tool/sub/fw.img", "sas_fw_upgrade_tool_old"}) {
        wantLines.push_back(m.lineOf[name]);
    }
    std::sort(wantLines.begin(), wantLines.end());
    EXPECT_EQ(got, wantLines);
    // Nothing ran: no file named "owned" anywhere.
    EXPECT_FALSE(m.app.exists(std::string(kUpdateDir) + "/owned"));
    EXPECT_FALSE(m.app.exists("/owned"));
    for (const auto &f : files) {
        EXPECT_NE(f.substr(f.rfind('/') + 1), "owned") << f;
    }
}

// An old recovery patch is replaced, not added to.
TEST(MigrationBackup, OldRecoveryPatchIsReplaced)
{
    Migration m(8 * 1024);
    m.file("VERSION", "buildnumber=\"7500\"\n");
    auto first = m.backup();
    ASSERT_EQ(first.status, 0) << allLines(first.syslog);
    m.app.remove(std::string(kUpdateDir) + "/VERSION");
    m.lines.clear();
    m.file("zImage", "kernel");
    auto second = m.backup();
    ASSERT_EQ(second.status, 0) << allLines(second.syslog);
    EXPECT_EQ(second.out, "mounted=0\nverify=0\n");
    EXPECT_EQ(m.app.diskListFiles("sata1p1"), (std::vector<std::string>{".velm/patch/checksum.velm",
                                                                        ".velm/patch/zImage",
                                                                        "etc.defaults/VERSION"}));
}

// Each failure gives -1 with its log lines, exactly these and in this
// order, and leaves the root partition unmounted.
TEST(MigrationBackup, Failures)
{
    const std::string failed = "fail to back up image to /tmpRoot/.velm/patch";
    struct Case {
        const char *what;
        long long rootKB;   // 0: no root partition
        std::function<void(Migration &)> arrange;
        std::vector<std::string> lines;
    } cases[] = {
        {"a name without a line", 8 * 1024,
         [](Migration &m) {
             m.file("VERSION", "v");
             m.file("extra", "no line for me", false);
         },
         {"failed to get checksum, file(extra), Error[1]", failed}},
        {"no checksum file", 8 * 1024, [](Migration &m) { m.file("VERSION", "v", false); },
         {"failed to get checksum, file(VERSION), Error[2]", failed}},
        {"root partition too small", 1024, [](Migration &m) { m.file("big", randomBytes(3 * 1024 * 1024, 9)); },
         {"not enough space.", "fail to backup image files. file(big), to path(/tmpRoot/.velm/patch)", failed}},
        {"root partition cannot be mounted", 0, [](Migration &m) { m.file("VERSION", "v"); },
         {"fail to mount root partition at /tmpRoot"}},
        {"cp fails", 8 * 1024,
         [](Migration &m) {
             m.file("VERSION", "v");
             m.app.fakeTool("/usr/bin/cp", "", 1);
         },
         {"fail to backup image files. file(VERSION), to path(/tmpRoot/.velm/patch)", failed}},
        {"too many patch files", 8 * 1024,
         [](Migration &m) {
             for (int i = 0; i < 33; ++i) {
                 m.file("f" + std::to_string(i), "x");
             }
         },
         {"not enough space for rgszPathInfo[][]", "fail to get system patch file names"}},
    };
    for (const auto &c : cases) {
        Migration m(c.rootKB);
        c.arrange(m);
        auto r = m.backup();
        EXPECT_EQ(r.status, 1) << c.what << "\n" << allLines(r.syslog);
        EXPECT_EQ(r.out, "mounted=0\n") << c.what;
        EXPECT_EQ(backupLines(r.syslog), c.lines) << c.what << "\n" << allLines(r.syslog);
        if (c.rootKB > 0) {
            // A failed backup leaves no checksum file to pass the verification with.
            for (const auto &f : m.app.diskListFiles("sata1p1")) {
                EXPECT_NE(f, ".velm/patch/checksum.velm") << c.what;
            }
        }
    }
}

}  // namespace
