// Directory verification runs "/usr/bin/cksum -o 3", so it is exercised in
// the sandbox appliance, where that tool is a stand-in over the system's
// POSIX cksum.
#include "qarnc.h"
#include "sandbox.h"
#include "child_process.h"
#include "failing_read.h"
#include "file_key_value_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <array>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::posixCksum;

using sandbox::randomBytes;

class CksumDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        a_.cksumTool();
        a_.makeDir("/vol");
    }

    // A file in the appliance, and its checksum line as the writer makes it
    // (the sample taken with a random position, stored as offset + size).
    std::string put(const std::string &dir, const std::string &name, const std::string &content)
    {
        a_.writeFile(dir + "/" + name, content);
        return lineFor(dir, name, posixCksum(content));
    }
    std::string lineFor(const std::string &dir, const std::string &name, uint32_t crc)
    {
        int64_t pos = -1, sum = 0, size = 0;
        std::string host = a_.host(dir + "/" + name);
        EXPECT_EQ(QARNCCksumSample(host.c_str(), &pos, &sum, &size), 0) << name;
        totals_[dir][0] += size;
        totals_[dir][1] += pos + size;
        totals_[dir][2] += sum;
        return std::to_string(crc) + " " + std::to_string(size) + " " + name + " " +
               std::to_string(pos + size) + " " + std::to_string(sum) + "\n";
    }
    std::string trailer(const std::string &dir)
    {
        return "# Velmcksum " + std::to_string(totals_[dir][0]) + " " + std::to_string(totals_[dir][1]) +
               " " + std::to_string(totals_[dir][2]) + "\n";
    }
    void list(const std::string &dir, const std::string &content)
    {
        a_.writeFile(dir + "/checksum.velm", content);
    }

    // Verifies each directory in one run; the result numbers by directory.
    std::map<std::string, int> verify(const std::map<std::string, int> &want)
    {
        std::vector<std::string> dirs;
        for (const auto &[d, rc] : want) {
            dirs.push_back(d);
        }
        return verify(dirs);
    }
    std::map<std::string, int> verify(const std::vector<std::string> &dirs)
    {
        sandbox::RunResult r = a_.runFunction([&dirs] {
            for (const std::string &d : dirs) {
                printf("%s %d\n", d.c_str(), QARNCCksumCheckDir(d.c_str()));
            }
            fflush(stdout);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, int> got;
        char name[256];
        int rc, used;
        for (const char *p = r.out.c_str(); sscanf(p, "%255s %d\n%n", name, &rc, &used) == 2; p += used) {
            got[name] = rc;
        }
        return got;
    }

    sandbox::Appliance a_;
    std::map<std::string, std::array<int64_t, 3>> totals_;
};

TEST_F(CksumDir, ListAndTrailerForms)
{
    a_.makeDir("/vol/one");
    list("/vol/one", put("/vol/one", "a", randomBytes(100, 1)));

    a_.makeDir("/vol/trailer_only");
    list("/vol/trailer_only", "# Velmcksum 0 0 0\n");

    a_.makeDir("/vol/trailer");
    {
        std::string l = put("/vol/trailer", "a", randomBytes(300, 2));
        l += put("/vol/trailer", "b", randomBytes(40, 3));
        // Lines after a valid trailer are not read.
        list("/vol/trailer", l + trailer("/vol/trailer") + "garbage\n");
    }

    a_.makeDir("/vol/bad_trailer");
    {
        std::string l = put("/vol/bad_trailer", "a", randomBytes(300, 2));
        totals_["/vol/bad_trailer"][2] += 1;
        list("/vol/bad_trailer", l + trailer("/vol/bad_trailer"));
    }

    a_.makeDir("/vol/trailer_word");
    {
        std::string l = put("/vol/trailer_word", "a", randomBytes(30, 4));
        std::string t = trailer("/vol/trailer_word");
        list("/vol/trailer_word", l + "#velmcksum" + t.substr(11));
    }

    a_.makeDir("/vol/blank");
    {
        std::string l1 = put("/vol/blank", "a", randomBytes(10, 5));
        std::string l2 = put("/vol/blank", "b", randomBytes(10, 6));
        list("/vol/blank", l1 + "\n" + l2);
    }

    a_.makeDir("/vol/comment");
    list("/vol/comment", "# written by hand\n" + put("/vol/comment", "a", "abc"));

    a_.makeDir("/vol/empty_list");
    list("/vol/empty_list", "");

    a_.makeDir("/vol/short");
    list("/vol/short", "1234 5\n");
    a_.makeDir("/vol/no_sample");
    put("/vol/no_sample", "a", "abcdef");
    list("/vol/no_sample", std::to_string(posixCksum("abcdef")) + " 6 a\n");

    // A crc field longer than its width is cut, and the rest shifts the fields.
    a_.makeDir("/vol/long_field");
    list("/vol/long_field", "0000000000" + put("/vol/long_field", "a", "abcdef"));

    a_.makeDir("/vol/no_list");
    a_.makeDir("/vol/list_dir");
    a_.makeDir("/vol/list_dir/checksum.velm");

    std::map<std::string, int> want = {
        {"/vol/one", 0},
        {"/vol/trailer_only", VelmErrChecksumMismatch},
        {"/vol/trailer", 0},
        {"/vol/bad_trailer", VelmErrChecksumMismatch},
        {"/vol/trailer_word", VelmErrChecksumMismatch},
        {"/vol/blank", VelmErrChecksumMismatch},
        {"/vol/comment", VelmErrChecksumMismatch},
        {"/vol/empty_list", VelmErrChecksumMismatch},
        {"/vol/short", VelmErrChecksumMismatch},
        {"/vol/no_sample", VelmErrChecksumMismatch},
        {"/vol/long_field", VelmErrChecksumMismatch},
        {"/vol/no_list", VelmErrOpenFailed},
        // A list that cannot be read vouches for nothing.
        {"/vol/list_dir", VelmErrReadFailed},
    };
    EXPECT_EQ(verify(want), want);
}

TEST_F(CksumDir, PathsStayInsideTheDirectory)
{
    std::string outside = randomBytes(64, 7);
    a_.writeFile("/vol/outside.bin", outside);
    a_.makeDir("/vol/sibx");
    a_.writeFile("/vol/sibx/file", outside);
    // Same crc, size and sample as the outside file, so only the path can fail.
    const std::string good = lineFor("/vol", "outside.bin", posixCksum(outside));
    auto entry = [&good](const std::string &path) {
        std::string l = good;
        return l.replace(l.find("outside.bin"), 11, path);
    };

    const struct {
        const char *dir, *path;
    } cases[] = {
        {"/vol/dotdot", "../outside.bin"},
        {"/vol/link_out", "out"},
        {"/vol/link_up", "sub/up"},
        {"/vol/sib", "../sibx/file"},     // "/vol/sibx" begins with "/vol/sib"
        {"/vol/absolute", "/vol/outside.bin"},
        {"/vol/missing", "nothing"},
    };
    std::map<std::string, int> want;
    for (const auto &c : cases) {
        a_.makeDir(c.dir);
        list(c.dir, entry(c.path));
        want[c.dir] = VelmErrChecksumMismatch;
    }
    a_.symlink("/vol/outside.bin", "/vol/link_out/out");
    a_.makeDir("/vol/link_up/sub");
    a_.symlink("../../outside.bin", "/vol/link_up/sub/up");

    // Inside after all: a detour through a subdirectory and back.
    a_.makeDir("/vol/inside");
    a_.makeDir("/vol/inside/sub");
    std::string l = put("/vol/inside", "sub/file", "inner");
    l += put("/vol/inside", "sub/../top", "top file");
    list("/vol/inside", l);
    want["/vol/inside"] = 0;

    EXPECT_EQ(verify(want), want);
}

// The two refusals of a path say why in syslog, with their fixed texts.
TEST_F(CksumDir, PathRefusalsAreLogged)
{
    a_.writeFile("/vol/outside.bin", "outside");
    a_.makeDir("/vol/missing");
    list("/vol/missing", "1 7 nothing 7 0\n");
    a_.makeDir("/vol/dotdot");
    list("/vol/dotdot", "1 7 ../outside.bin 7 0\n");
    sandbox::RunResult r = a_.runFunction([] {
        int missing = QARNCCksumCheckDir("/vol/missing");
        int dotdot = QARNCCksumCheckDir("/vol/dotdot");
        printf("%d %d\n", missing, dotdot);
        fflush(stdout);
        return 0;
    });
    const std::string mismatch = std::to_string(VelmErrChecksumMismatch);
    EXPECT_EQ(r.out, mismatch + " " + mismatch + "\n");
    ASSERT_EQ(r.syslog.size(), 2u) << r.err;
    const std::regex realpathFailed(R"(cksum_internal\.cpp:[0-9]+ Failed to get realpath\[0x[0-9A-F]{4} .*:[0-9]+\])");
    EXPECT_TRUE(std::regex_match(r.syslog[0], realpathFailed)) << r.syslog[0];
    const std::regex outside(R"(cksum_internal\.cpp:[0-9]+ Realpath is not compatible with input path)");
    EXPECT_TRUE(std::regex_match(r.syslog[1], outside)) << r.syslog[1];
}

TEST_F(CksumDir, FileKindsContentAndPositions)
{
    a_.makeDir("/vol/kinds");
    ASSERT_EQ(mkfifo(a_.host("/vol/kinds/fifo").c_str(), 0644), 0);
    a_.writeFile("/vol/kinds/two", "\x10\x20");
    a_.symlink("two", "/vol/kinds/link");
    std::string l = "0 0 fifo 987654 1824\n";          // the position of a FIFO is not used
    l += put("/vol/kinds", "empty", "");
    l += std::to_string(posixCksum("")) + " 0 empty2 31337 2767\n";
    a_.writeFile("/vol/kinds/empty2", "");
    l += std::to_string(posixCksum("\x10\x20")) + " 2 two 2 48\n";   // both bytes from offset 0
    l += lineFor("/vol/kinds", "link", 0);
    list("/vol/kinds", l);

    a_.makeDir("/vol/flipped");
    {
        std::string content = randomBytes(4096, 8);
        std::string line = put("/vol/flipped", "f", content);
        // Flip a byte far from the sample, so only the crc can notice.
        int64_t pos = std::stoll(line.substr(line.find(" f ") + 3));
        size_t at = (pos - 4096) < 2048 ? 4000 : 10;
        content[at] ^= 0x01;
        a_.writeFile("/vol/flipped/f", content);
        list("/vol/flipped", line);
    }

    a_.makeDir("/vol/wrong_sum");
    {
        std::string line = put("/vol/wrong_sum", "f", randomBytes(100, 9));
        size_t last = line.rfind(' ');
        list("/vol/wrong_sum", line.substr(0, last + 1) + "9999\n");
    }

    const std::string content = randomBytes(100, 10);
    const std::string crc = std::to_string(posixCksum(content));
    for (const char *d : {"/vol/low_pos", "/vol/negative_pos", "/vol/wrong_size", "/vol/tool_fails"}) {
        a_.makeDir(d);
        a_.writeFile(std::string(d) + "/f", content);
    }
    list("/vol/low_pos", crc + " 100 f 99 0\n");
    list("/vol/negative_pos", crc + " 100 f -1 0\n");
    list("/vol/wrong_size", crc + " 101 f 150 0\n");
    a_.writeFile("/vol/tool_fails/unreadable", content);
    list("/vol/tool_fails", crc + " 100 unreadable 150 0\n");

    std::map<std::string, int> want = {
        {"/vol/kinds", 0},
        {"/vol/flipped", VelmErrChecksumMismatch},
        {"/vol/wrong_sum", VelmErrChecksumMismatch},
        {"/vol/low_pos", VelmErrBadSamplePos},
        {"/vol/negative_pos", VelmErrBadSamplePos},
        {"/vol/wrong_size", VelmErrChecksumMismatch},
        {"/vol/tool_fails", VelmErrSystemCall},
    };
    EXPECT_EQ(verify(want), want);
}

TEST_F(CksumDir, TotalsBeyondTheirRangeAreAMismatch)
{
    // A link's line may give any position at or above its size, so enough
    // lines of the largest positions would carry the totals past 64 bits.
    a_.makeDir("/vol/huge");
    a_.writeFile("/vol/huge/two", "\x10\x20");
    a_.symlink("two", "/vol/huge/link");
    const std::string line = "0 3 link 999999999999999 999999999999996\n";
    std::string l;
    for (int i = 0; i < 9300; ++i) {
        l += line;
    }
    list("/vol/huge", l);
    std::map<std::string, int> want = {{"/vol/huge", VelmErrChecksumMismatch}};
    EXPECT_EQ(verify(want), want);
}

TEST_F(CksumDir, WriterSampleRoundTrip)
{
    a_.makeDir("/vol/round");
    std::string l;
    for (int size = 0; size <= 9; ++size) {
        l += put("/vol/round", "f" + std::to_string(size), randomBytes(size, 100 + size));
    }
    l += put("/vol/round", "large", randomBytes(8 << 20, 42));
    list("/vol/round", l + trailer("/vol/round"));
    const std::map<std::string, int> want = {{"/vol/round", 0}};
    EXPECT_EQ(verify(want), want);
}

TEST_F(CksumDir, NoScratchFileAndBadArguments)
{
    a_.makeDir("/vol/one");
    list("/vol/one", put("/vol/one", "a", randomBytes(100, 1)));
    // A planted scratch file must neither be written through nor matter.
    a_.symlink("/etc/victim", "/tmp/cksum.tmp");
    sandbox::RunResult r = a_.runFunction([] {
        printf("%d %d %d\n", QARNCCksumCheckDir("/vol/one"), QARNCCksumCheckDir(""), QARNCCksumCheckDir(nullptr));
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "0 " + std::to_string(VelmErrEmptyPath) + " " + std::to_string(VelmErrEmptyPath) + "\n");
    EXPECT_FALSE(a_.exists("/etc/victim"));
    EXPECT_EQ(a_.toolCalls("/usr/bin/cksum"), (std::vector<std::string>{"-o 3 /vol/one/a"}));
}

// Lines are picked by their whole path field, and one picked line vouches
// for its file alone.
TEST_F(CksumDir, LinesByNameAndOneEntry)
{
    std::string zimage = put("/vol", "zImage", "kernel");
    std::string lines = zimage + put("/vol", "bzImage", "other kernel") + put("/vol", "zImage.old", "old") +
                        put("/vol", "tool/a", "a") + put("/vol", "toolbox", "b");
    list("/vol", lines + trailer("/vol"));
    const std::string file = a_.host("/vol/checksum.velm");

    struct Case {
        const char *name;
        int flags;
        std::vector<std::string> want;
    };
    std::string strip = zimage.substr(0, zimage.size() - 1);
    const std::vector<Case> cases = {
        {"zImage", 0, {strip}},
        {"ZIMAGE", 0, {}},
        {"ZIMAGE", CksumLineIgnoreCase, {strip}},
        {"tool", 0, {}},
        {"tool", CksumLineDirectory, {"tool/a"}},
        {"Velmcksum", 0, {}},
        {"absent", CksumLineIgnoreCase | CksumLineDirectory, {}},
    };
    for (const Case &c : cases) {
        SzList *got = QARNCSzListAlloc(0);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(QARNCCksumLinesFind(file.c_str(), c.name, c.flags, &got), static_cast<int>(c.want.size()))
            << c.name;
        for (int i = 0; i < got->nItem && i < static_cast<int>(c.want.size()); ++i) {
            EXPECT_NE(std::string(got->item[i]).find(c.want[i]), std::string::npos) << c.name;
        }
        QARNCSzListFree(got);
    }

    SzList *got = QARNCSzListAlloc(0);
    const std::string dir = a_.host("/vol");
    EXPECT_EQ(QARNCCksumLinesFind(dir.c_str(), "zImage", 0, &got), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrReadFailed);
    EXPECT_EQ(QARNCCksumLinesFind(a_.host("/vol/none").c_str(), "zImage", 0, &got), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    QARNCSzListFree(got);

    a_.writeFile("/vol/bzImage", "other kernel, changed");
    sandbox::RunResult r = a_.runFunction([&] {
        std::string bz = lines.substr(zimage.size());
        bz = bz.substr(0, bz.find('\n'));
        printf("%d %d %d\n", QARNCCksumCheckEntry("/vol", zimage.c_str()), QARNCCksumCheckEntry("/vol", bz.c_str()),
               QARNCCksumCheckEntry("/vol", "1 2 ../etc/passwd 3 4"));
        fflush(stdout);
        return 0;
    });
    int good = -1, changed = 0, outside = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "%d %d %d", &good, &changed, &outside), 3) << r.err;
    EXPECT_EQ(good, 0);
    EXPECT_NE(changed, 0);
    EXPECT_EQ(outside, VelmErrChecksumMismatch);
}

// The readers over an open directory: the lines come from the checksum
// file below the descriptor whatever happens to the directory's path, and
// a file is checked by the descriptor it was opened with, whatever stands
// at its name afterwards.
TEST_F(CksumDir, LinesAndEntryThroughTheOpenedDirectory)
{
    const std::string tool = put("/vol/patch", "tool", "the tool's bytes");
    list("/vol/patch", tool + put("/vol/patch", "other", "other bytes"));
    a_.writeFile("/vol/theirs/checksum.velm", "1 2 tool 3 4\n");
    a_.writeFile("/vol/theirs/tool", "their tool");
    a_.symlink("checksum.velm", "/vol/patch/link.velm");
    const std::string line = tool.substr(0, tool.size() - 1);
    sandbox::RunResult r = a_.runFunction([&line] {
        int dir = open("/vol/patch", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int file = openat(dir, "tool", O_RDWR | O_CLOEXEC);
        // The folder and the file are swapped for others at their names.
        if (dir < 0 || file < 0 || rename("/vol/patch", "/vol/away") != 0 || rename("/vol/theirs", "/vol/patch") != 0 ||
            rename("/vol/away/other", "/vol/away/tool") != 0) {
            return 90;
        }
        auto find = [dir](const char *file, const char *name) {
            SzList *got = QARNCSzListAlloc(0);
            int n = QARNCCksumLinesFindAt(dir, file, name, 0, &got);
            std::string out = std::to_string(n) + (n < 0 ? ":" + std::to_string(QARNCErrGet()) : "");
            for (int i = 0; n > 0 && i < got->nItem; ++i) {
                out += std::string(" [") + got->item[i] + "]";
            }
            QARNCSzListFree(got);
            return out;
        };
        printf("%s\n%s\n%s\n%s\n", find("checksum.velm", "tool").c_str(), find("link.velm", "tool").c_str(),
               find("../patch/checksum.velm", "tool").c_str(), find("absent.velm", "tool").c_str());
        SzList *none = nullptr;
        printf("%d %d\n", QARNCCksumLinesFindAt(dir, "checksum.velm", "tool", 0, &none),
               QARNCCksumLinesFindAt(dir, nullptr, "tool", 0, &none));
        // What stands at the name now ("other", 11 bytes) has no sample where the line has its own.
        int renamed = openat(dir, "tool", O_RDONLY | O_CLOEXEC);
        printf("%d %d %d %d\n", QARNCCksumCheckEntryFd(file, line.c_str()), QARNCCksumCheckEntryFd(renamed, line.c_str()),
               QARNCCksumCheckEntryFd(-1, line.c_str()), QARNCCksumCheckEntryFd(file, nullptr));
        // The opened file changed in place fails its line.
        if (pwrite(file, "X", 1, 0) != 1) {
            return 91;
        }
        printf("%d\n", QARNCCksumCheckEntryFd(file, line.c_str()));
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = sandbox::splitLines(r.out);
    ASSERT_EQ(out.size(), 7u) << r.out;
    EXPECT_EQ(out[0], "1 [" + line + "]");
    EXPECT_EQ(out[1], "-1:" + std::to_string(VelmErrReadFailed));
    EXPECT_EQ(out[2], "-1:" + std::to_string(VelmErrOpenFailed));
    EXPECT_EQ(out[3], "-1:" + std::to_string(VelmErrOpenFailed));
    EXPECT_EQ(out[4], "-1 -1");
    int opened = -1, atName = 0, noFd = 0, noLine = 0;
    ASSERT_EQ(sscanf(out[5].c_str(), "%d %d %d %d", &opened, &atName, &noFd, &noLine), 4) << out[5];
    EXPECT_EQ(opened, 0);
    EXPECT_NE(atName, 0);
    EXPECT_EQ(noFd, VelmErrBadParameter);
    EXPECT_EQ(noLine, VelmErrBadParameter);
    EXPECT_EQ(out[6], std::to_string(VelmErrChecksumMismatch));
    // The tool read the file through the descriptor, never by a name in the folder.
    for (const std::string &call : a_.toolCalls("/usr/bin/cksum")) {
        EXPECT_TRUE(std::regex_match(call, std::regex("-o 3 /proc/\\d+/fd/\\d+"))) << call;
    }
}

// The address space the process has now, plus room: a reader that takes a
// whole sparse tail runs out long before its end.
void limitMemory(size_t extra)
{
    unsigned long pages = 0;
    FILE *fp = fopen("/proc/self/statm", "r");
    if (fp == nullptr || fscanf(fp, "%lu", &pages) != 1) {
        _exit(90);
    }
    fclose(fp);
    rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    struct rlimit lim = {now + extra, now + extra};
    if (setrlimit(RLIMIT_AS, &lim) != 0) {
        _exit(91);
    }
}

// The checksum file comes with the patch: a line longer than any checksum
// line, a tail of 8 GB without a line end, and a read that fails part-way
// (out of memory too) each fail the search with their own code, never read
// as the end of the file, and the memory taken stays bounded.
TEST(CksumLinesFind, LongLinesAndFailingReadsAreNoAnswer)
{
    testutil::TempDir d;
    const std::string file = d / "checksum.velm";
    const std::string zimage = "123 6 zImage 9 300\n";
    struct Case {
        const char *what;
        std::function<void()> write;
        int err;
    };
    const std::vector<Case> cases = {
        {"2 MiB line between the lines", [&] { testutil::spit(file, zimage + std::string(2 << 20, 'x') + "\n" + zimage); },
         VelmErrBufferTooSmall},
        {"8 GB sparse tail",
         [&] {
             testutil::spit(file, zimage);
             ASSERT_EQ(truncate(file.c_str(), 8LL << 30), 0);
         },
         VelmErrBufferTooSmall},
        {"out of memory in the second read",
         [&] {
             std::string text;
             while (text.size() < 64 * 1024) {
                 text += "1 1 other 1 1\n";
             }
             testutil::spit(file, text + zimage);
             testutil::gReadsLeft = 1;
             testutil::gReadErrno = ENOMEM;
             qarncKvRead = testutil::failingRead;
         },
         VelmErrReadFailed},
    };
    for (const Case &c : cases) {
        c.write();
        const std::string report = testutil::reportFromChild([&] {
            limitMemory(64u << 20);
            SzList *got = QARNCSzListAlloc(0);
            QARNCErrSet(0, nullptr, 0);
            int found = QARNCCksumLinesFind(file.c_str(), "zImage", 0, &got);
            QARNCSzListFree(got);
            return std::to_string(found) + " " + std::to_string(QARNCErrGet());
        });
        qarncKvRead = read;
        EXPECT_EQ(report, "-1 " + std::to_string(c.err)) << c.what;
    }
}

}  // namespace
