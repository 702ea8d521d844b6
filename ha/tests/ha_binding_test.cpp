// Binding progress and state files, the cluster address lists, the two
// line-oriented file helpers and the environment of the cluster tools.
#include "ha.h"

#include "ha_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <string>

namespace {

using sandbox::logged;
using hatest::Planted;
using hatest::plant;
using hatest::plantedName;
using sandbox::runPrinting;

// Each row plants the status file as the given kind, optionally adds the passive marker, and
// prints HAIsBinding, the getter's result and the progress. p starts at -5, so p=0 in the failing
// rows shows that the getter stores 0 even when it returns -1. Progress 7 reads as finished, and
// any other value, including an unparsable one, reads as binding.
TEST(HAIsBinding, StatusFileAndMarker)
{
    const struct {
        const char *name;
        Planted kind;
        const char *status;
        bool marker;
        const char *want;
    } cases[] = {
        {"done", Planted::RootFile, "BINDING=\"7\"\n", false, "0 get=0 p=7"},
        {"step 2", Planted::RootFile, "BINDING=\"2\"\n", false, "1 get=0 p=2"},
        {"step 0", Planted::RootFile, "BINDING=\"0\"\n", false, "1 get=0 p=0"},
        {"not a number", Planted::RootFile, "BINDING=\"x\"\n", false, "1 get=0 p=0"},
        {"only unbinding", Planted::RootFile, "UNBINDING=\"3\"\n", false, "0 get=-1 p=0"},
        {"no file", Planted::Absent, "", false, "0 get=-1 p=0"},
        {"a user's file", Planted::UserFile, "BINDING=\"2\"\n", false, "0 get=-1 p=0"},
        {"a link", Planted::Link, "BINDING=\"2\"\n", false, "0 get=-1 p=0"},
        {"marker", Planted::RootFile, "BINDING=\"7\"\n", true, "1 get=0 p=7"},
        {"marker, no file", Planted::Absent, "", true, "1 get=-1 p=0"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        plant(a, HA_STATUS_FILE, c.kind, c.status);
        if (c.marker) {
            // The marker alone makes HAIsBinding 1, even with no status file at all.
            a.writeFile(HA_PASSIVE_BINDING_MARKER, "");
        }
        std::vector<std::string> log;
        std::string out = runPrinting(a, [] {
            int p = -5;
            int get = HAGetBindingProgress(&p);
            printf("%d get=%d p=%d", HAIsBinding(), get, p);
        }, &log);
        EXPECT_EQ(out, c.want) << c.name;
        // The error line is demanded only for rows whose getter failed. It must carry a four-digit
        // hexadecimal code.
        if (std::string(c.want).find("get=-1") != std::string::npos) {
            EXPECT_TRUE(sandbox::hasLine(
                log, R"(^\[HA-ERROR\] ha_binding\.cpp:[0-9]+: Failed to get binding progress \[0x[0-9A-F]{4} .*:[0-9]+\]$)"))
                << c.name << "\n" << sandbox::allLines(log);
        }
    }
    // A marker that another user planted does not count.
    sandbox::Appliance a;
    plant(a, HA_PASSIVE_BINDING_MARKER, Planted::UserFile);
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAIsBinding()); }), "0");
}

TEST(HASetBindingProgress, WritesQuotedAndReplacesForeignFiles)
{
    // Whatever stood at the path before, including a directory, a link or another user's file,
    // both setters must succeed and leave a regular file owned by root.
    for (Planted kind : {Planted::Absent, Planted::RootFile, Planted::UserFile, Planted::Link, Planted::Directory}) {
        sandbox::Appliance a;
        plant(a, HA_STATUS_FILE, kind, "UNBINDING=\"1\"\n");
        std::string out = runPrinting(a, [] {
            int set = HASetBindingProgress(4);
            int unset = HASetUnbindingProgress(9);
            int p = 0;
            int u = 0;
            int gp = HAGetBindingProgress(&p);
            int gu = HAGetUnbindingProgress(&u);
            printf("%d %d %d:%d %d:%d", set, unset, gp, p, gu, u);
        });
        EXPECT_EQ(out, "0 0 0:4 0:9") << plantedName(kind);
        std::string text = a.readFile(HA_STATUS_FILE);
        EXPECT_NE(text.find("BINDING=\"4\"\n"), std::string::npos) << plantedName(kind) << text;
        struct stat st;
        ASSERT_EQ(lstat(a.host(HA_STATUS_FILE).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0) << plantedName(kind);
        if (kind == Planted::Link) {
            // What the link named is left alone.
            EXPECT_EQ(a.readFile(std::string(HA_STATUS_FILE) + ".target"), "UNBINDING=\"1\"\n");
        }
        // Setting UNBINDING rewrites its existing line in place, and BINDING, which was absent, is
        // appended after it.
        if (kind == Planted::RootFile) {
            // The other key of root's own file stays until it is rewritten.
            EXPECT_EQ(text, "UNBINDING=\"9\"\nBINDING=\"4\"\n");
        }
    }
    sandbox::Appliance a;
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HASetBindingProgress(5)); }), "0");
    // With no file beforehand, only the one key is written.
    EXPECT_EQ(a.readFile(HA_STATUS_FILE), "BINDING=\"5\"\n");
}

TEST(HAIsHAIp, AddressListsOnlyWhileHARuns)
{
    sandbox::Appliance a;
    a.writeFile(HA_IP_LOCAL_FILE, "10.0.0.1\n  10.0.0.2 \t\r\n");
    a.writeFile(HA_IP_REMOTE_FILE, "10.0.0.3\nx 10.0.0.4\n\n");
    auto ask = [&a] {
        return runPrinting(a, [] {
            for (const char *ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0", "", static_cast<const char *>(nullptr)}) {
                printf("%d", HAIsHAIp(ip));
            }
        });
    };
    // Without the running marker, every address reads as 0, even those listed.
    EXPECT_EQ(ask(), "0000000");
    a.writeFile(HA_RUNNING_MARKER, "");
    EXPECT_EQ(ask(), "1110000");
    EXPECT_EQ(runPrinting(a, [] {
                  printf("%d%d%d", HAFileContainsLine("/nope", "a"), HAFileContainsLine(nullptr, "a"),
                         HAFileContainsLine(HA_IP_LOCAL_FILE, nullptr));
              }),
              "000");
}

TEST(HAFilePopFirstLine, Files)
{
    const struct {
        const char *name;
        const char *content;   // nullptr: a directory
        int size;
        const char *want;      // result and out
        const char *left;      // the file afterwards
    } cases[] = {
        {"three lines", "one\ntwo\nthree\n", 64, "0 [one\n]", "two\nthree\n"},
        {"cut to size", "abcdef\nrest\n", 4, "0 [abc]", "rest\n"},
        {"unended line", "last", 64, "0 [last]", ""},
        {"empty line", "\n", 64, "0 [\n]", ""},
        {"empty file", "", 64, "1 []", ""},
        {"directory", nullptr, 64, "-1 [untouched]", nullptr},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        if (c.content != nullptr) {
            a.writeFile("/var/q/list", c.content);
        } else {
            a.makeDir("/var/q/list");
        }
        const int size = c.size;
        std::string out = runPrinting(a, [size] {
            char buf[64] = "untouched";
            int rc = HAFilePopFirstLine("/var/q/list", buf, size);
            printf("%d [%s]", rc, buf);
        });
        EXPECT_EQ(out, c.want) << c.name;
        if (c.left != nullptr) {
            EXPECT_EQ(a.readFile("/var/q/list"), c.left) << c.name;
        }
        // Never a temporary file left behind.
        for (const auto &entry : std::filesystem::directory_iterator(a.host("/var/q"))) {
            EXPECT_EQ(entry.path().filename(), "list") << c.name;
        }
    }
    // Popping until the file holds no line ends.
    sandbox::Appliance a;
    a.writeFile("/var/q/list", "a\nb\n");
    EXPECT_EQ(runPrinting(a, [] {
                  char buf[16];
                  int n = 0;
                  // The cap of 10 turns a pop that never shrinks the file into a failed
                  // expectation instead of an endless loop.
                  while (HAFilePopFirstLine("/var/q/list", buf, sizeof(buf)) == 0 && n < 10) {
                      printf("%s", buf);
                      ++n;
                  }
                  printf("%d", n);
              }),
              "a\nb\n2");
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] {
                  char buf[4];
                  // A null path, a null buffer, a zero size and a missing file each return -1.
                  printf("%d%d%d%d", HAFilePopFirstLine(nullptr, buf, 4), HAFilePopFirstLine("/var/q/list", nullptr, 4),
                         HAFilePopFirstLine("/var/q/list", buf, 0), HAFilePopFirstLine("/var/q/none", buf, 4));
              }, &log),
              "-1-1-1-1");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] ha_binding\.cpp:[0-9]+: Invalid argument$)"))
        << sandbox::allLines(log);
}

TEST(HASetCrmEnv, PathAndOcfRoot)
{
    const std::string sbin = HA_PKG_DIR "/sbin";
    const std::string bin = HA_PKG_DIR "/usr/bin";
    const struct {
        const char *path;   // nullptr: unset
        std::string want;
    } cases[] = {
        {"/bin:/usr/bin:/sbin", bin + ":" + sbin + ":/bin:/usr/bin:/sbin:/usr/local/bin"},
        {nullptr, "/usr/bin:" + bin + ":" + sbin + ":/usr/local/bin"},
        {"", "/usr/bin:" + bin + ":" + sbin + ":/usr/local/bin"},
        {"/sbin", "/usr/bin:" + bin + ":" + sbin + ":/sbin:/usr/local/bin"},
        {"/x:/usr/local/bin", "/usr/bin:" + bin + ":" + sbin + ":/x:/usr/local/bin"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        const char *path = c.path;
        std::string out = runPrinting(a, [path] {
            if (path == nullptr) {
                unsetenv("PATH");
            } else {
                setenv("PATH", path, 1);
            }
            int first = HASetCrmEnv();
            // The value is copied before the second call, because setenv may replace the string
            // that getenv returned.
            std::string once = getenv("PATH");
            int second = HASetCrmEnv();
            printf("%d%d %s|%s|%s", first, second, once.c_str(), once == getenv("PATH") ? "same" : getenv("PATH"),
                   getenv("OCF_ROOT"));
        });
        EXPECT_EQ(out, "00 " + c.want + "|same|" HA_PKG_DIR "/lib/ocf/") << (c.path ? c.path : "unset");
    }
}

}  // namespace
