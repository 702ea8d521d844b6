// Key/value files under names that other users can plant (the installer's
// files sit in /tmp): links, hard links, FIFOs and devices in place of the
// file, reads that fail part-way and lines too long to hold.
#include "qarnc.h"
#include "file_key_value_internal.h"
#include "child_process.h"
#include "failing_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using testutil::slurp;
using testutil::spit;
using testutil::TempDir;

// An arbitrary non-root owner given to the planted link.
constexpr uid_t kOtherUser = 1234;

// The writers that share the rewrite; each writes key "k" with value "v".
struct Writer {
    const char *name;
    std::function<int(const char *)> write;
    // SetKeyValue and SetKeys return 1 on success, while SetPair returns 0.
    int success;   // the result of a write that went through
};

// Each writer builds its own hash, so one loop can drive all three rewrite paths against the same
// plant.
const Writer kWriters[] = {
    {"SetKeyValue", [](const char *p) { return QARNCFileSetKeyValue(p, "k", "v", nullptr); }, 1},
    {"SetKeys",
     [](const char *p) {
         SzHash *set = QARNCSzHashAlloc(256);
         QARNCSzHashSetValue(&set, "k", "v");
         int r = QARNCFileSetKeys(p, set, nullptr, nullptr);
         QARNCSzHashFree(set);
         return r;
     },
     1},
    {"SetPair",
     [](const char *p) {
         SzHash *set = QARNCSzHashAlloc(256);
         QARNCSzHashSetValue(&set, "k", "v");
         int r = QARNCFileSetPair(p, set, nullptr);
         QARNCSzHashFree(set);
         return r;
     },
     0},
};

// The readers; each looks for key "k".  Their result, or -1.
struct Reader {
    const char *name;
    std::function<int(const char *)> read;
};

// GetKeys is called with the "=" separator and GetSection with the section "sec". Each reader gets
// a fresh container, which it may replace through its argument.
const Reader kReaders[] = {
    {"GetKeyValue",
     [](const char *p) {
         char buf[64];
         return QARNCFileGetKeyValue(p, "k", buf, sizeof buf, 0);
     }},
    {"GetKeys",
     [](const char *p) {
         SzHash *h = QARNCSzHashAlloc(256);
         int r = QARNCFileGetKeys(p, nullptr, &h, "=");
         QARNCSzHashFree(h);
         return r;
     }},
    {"GetSection",
     [](const char *p) {
         SzHash *h = QARNCSzHashAlloc(256);
         int r = QARNCFileGetSection(p, "sec", &h);
         QARNCSzHashFree(h);
         return r;
     }},
    {"GetPair",
     [](const char *p) {
         SzHash *h = QARNCSzHashAlloc(256);
         int r = QARNCFileGetPair(p, &h);
         QARNCSzHashFree(h);
         return r;
     }},
    {"EnumSection",
     [](const char *p) {
         SzList *l = QARNCSzListAlloc(256);
         int r = QARNCFileEnumSection(p, &l);
         QARNCSzListFree(l);
         return r;
     }},
};

// fn's result and error code from a child with a time limit, so that a call
// that blocks fails the test instead of hanging it: "-1 0x0900", or
// "blocked".
std::string outcome(const std::function<int()> &fn)
{
    // The call runs in a child, so alarm(5) can kill a blocking open or read. A killed child
    // reports nothing, which becomes "blocked".
    std::string out = testutil::reportFromChild([&] {
        alarm(5);
        int r = fn();
        char text[64];
        // The error code is printed only for a failed call, so a success always reads as "N
        // 0x0000".
        snprintf(text, sizeof text, "%d 0x%04X", r, r < 0 ? QARNCErrGet() : 0);
        return std::string(text);
    });
    return out.empty() ? "blocked" : out;
}

// Builds the text that outcome() prints for a failure with this code.
std::string failed(int code)
{
    char text[32];
    snprintf(text, sizeof text, "-1 0x%04X", code);
    return text;
}

// What is planted at the path "conf" beside the file "victim".
enum class Plant { OtherUsersLink, RootsLink, HardLink, Fifo, Device };

struct PlantCase {
    const char *name;
    Plant plant;
};

const PlantCase kPlants[] = {
    {"link owned by another user", Plant::OtherUsersLink},
    {"link owned by root", Plant::RootsLink},
    {"hard link", Plant::HardLink},
    {"FIFO", Plant::Fifo},
    {"device node", Plant::Device},
};

// Plants the thing; false when this machine does not allow it.
bool plant(const TempDir &dir, Plant what)
{
    // Each plant is made at conf. The links point at victim and the hard link shares its inode;
    // the FIFO and the device stand alone.
    std::string at = dir / "conf";
    std::string victim = dir / "victim";
    switch (what) {
    case Plant::OtherUsersLink:
        // The link must end up owned by the other user, which lchown allows only with enough
        // privilege. If either step fails, the plant counts as impossible.
        return symlink(victim.c_str(), at.c_str()) == 0 && lchown(at.c_str(), kOtherUser, kOtherUser) == 0;
    case Plant::RootsLink:
        // A link made here is owned by root only when the test runs as root. Its relative target
        // resolves to victim in the same folder.
        return geteuid() == 0 && symlink("victim", at.c_str()) == 0;
    case Plant::HardLink:
        // conf and victim share one inode, whose link count becomes 2.
        return link(victim.c_str(), at.c_str()) == 0;
    case Plant::Fifo:
        return mkfifo(at.c_str(), 0666) == 0;
    case Plant::Device:
        return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    }
    return false;
}

TEST(PlantedRewrite, NothingButARegularFileOrRootsLinkIsRewritten)
{
    const std::string precious = "k=precious\n# the victim's own lines\n";
    for (const Writer &w : kWriters) {
        for (const PlantCase &c : kPlants) {
            std::string what = std::string(w.name) + ", " + c.name;
            TempDir dir;
            spit(dir / "victim", precious);
            // The set-user-id bit on victim shows whether a rewrite copied the mode of the file it
            // reached.
            ASSERT_EQ(chmod((dir / "victim").c_str(), 04755), 0);
            if (!plant(dir, c.plant)) {
                // An impossible plant is reported as a failure and skipped, never counted as a
                // pass.
                ADD_FAILURE() << what << ": cannot be planted here (the tests run as root)";
                continue;
            }
            std::string conf = dir / "conf";
            std::string got = outcome([&] { return w.write(conf.c_str()); });
            struct stat st;
            ASSERT_EQ(lstat(conf.c_str(), &st), 0) << what;
            // Only root's own link is read through. The writer must return its success value with
            // no error code.
            if (c.plant == Plant::RootsLink) {
                // Read through, and replaced by a regular file of its own.
                EXPECT_EQ(got, std::to_string(w.success) + " 0x0000") << what;
                EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
                // The new file has no set-id or sticky bits, so victim's 04755 never reaches it.
                EXPECT_EQ(st.st_mode & 07000, 0u) << what;
                EXPECT_NE(slurp(conf).find("k=v\n"), std::string::npos) << what;
            } else {
                EXPECT_EQ(got, failed(VelmErrOpenFailed)) << what;
                // Every other plant must fail to open and stay as planted. A regular file with a
                // single link would mean it had been replaced.
                EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_nlink == 1) << what;   // left as planted
            }
            EXPECT_EQ(slurp(dir / "victim"), precious) << what;
            struct stat victim;
            ASSERT_EQ(stat((dir / "victim").c_str(), &victim), 0);
            EXPECT_EQ(victim.st_mode & 07777, 04755u) << what;
            // No temporary file may be left beside the two names.
            EXPECT_EQ(dir.names(), (std::set<std::string>{"conf", "victim"})) << what;
        }
    }
}

TEST(PlantedRead, FifoAndDeviceAreReadErrorsThatNeverBlock)
{
    for (const Reader &r : kReaders) {
        for (Plant p : {Plant::Fifo, Plant::Device}) {
            TempDir dir;
            // Making a device node needs root, so here an impossible plant fails the assertion.
            ASSERT_TRUE(plant(dir, p)) << "the tests run as root";
            std::string conf = dir / "conf";
            // A FIFO or a device must fail as a read error within the alarm. It must not block,
            // and must not read as an empty file.
            EXPECT_EQ(outcome([&] { return r.read(conf.c_str()); }), failed(VelmErrReadFailed))
                << r.name << (p == Plant::Fifo ? ", FIFO" : ", device");
        }
    }
}

using testutil::failingRead;
using testutil::gReadErrno;
using testutil::gReadsLeft;

class FailingRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Far more than one read's worth, the key at the very end.
        for (int i = 0; i < 4000; ++i) {
            content += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
        }
        // The section header comes first so GetSection and EnumSection find a section. "k=old"
        // comes last, so a reader cannot find it without passing the failing read.
        content = "[sec]\n" + content + "k=old\n";
        spit(path, content);
        // Each read of the key/value code goes through this hook until TearDown restores the plain
        // read.
        qarncKvRead = failingRead;
    }
    void TearDown() override { qarncKvRead = read; }

    TempDir dir;
    std::string path = dir / "conf";
    std::string content;
};

TEST_F(FailingRead, RewriteLeavesTheOldFileWholeAndNoTemporary)
{
    for (int err : {ENOMEM, EIO}) {
        for (const Writer &w : kWriters) {
            if (std::string(w.name) == "SetPair") {
                continue;   // replaces the file without reading it
            }
            // The hook's count and errno are set again before each writer, so each call meets the
            // same failure.
            gReadsLeft = 2;
            gReadErrno = err;
            QARNCErrSet(0, nullptr, 0);
            EXPECT_EQ(w.write(path.c_str()), -1) << w.name << " " << strerror(err);
            EXPECT_EQ(QARNCErrGet(), VelmErrReadFailed) << w.name;
            // A failed read must abort the rewrite: the file keeps its old bytes and no temporary
            // copy remains.
            EXPECT_EQ(slurp(path), content) << w.name;
            EXPECT_EQ(dir.names(), std::set<std::string>{"conf"}) << w.name;
        }
    }
}

TEST_F(FailingRead, ReadersFailInsteadOfFindingNothing)
{
    for (const Reader &r : kReaders) {
        gReadsLeft = 2;
        gReadErrno = ENOMEM;
        QARNCErrSet(0, nullptr, 0);
        // A reader whose read fails must report that failure, not return "key not found".
        EXPECT_EQ(r.read(path.c_str()), -1) << r.name;
        EXPECT_EQ(QARNCErrGet(), VelmErrReadFailed) << r.name;
    }
    // Interrupted reads are retried, not failures.
    gReadsLeft = 0;
    gReadErrno = EINTR;
    // The static flag makes every other call fail with EINTR, so each real read comes right after
    // an interrupted one.
    qarncKvRead = [](int fd, void *buf, size_t count) -> ssize_t {
        static bool interrupt = false;
        interrupt = !interrupt;
        if (interrupt) {
            errno = EINTR;
            return -1;
        }
        return read(fd, buf, count);
    };
    char buf[16];
    // 4 is the length of "old" plus one, so the interruptions change nothing.
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "old");
}

TEST(LongLine, MoreThanOneMebibyteFailsTheReadAndTheRewrite)
{
    TempDir dir;
    std::string path = dir / "conf";
    for (size_t text : {kKvLineMax, kKvLineMax + 1}) {
        // The first line has text characters before its newline: two for "a=" and text - 2 copies
        // of x.
        std::string content = "a=" + std::string(text - 2, 'x') + "\nk=old\n";
        spit(path, content);
        // A line of exactly kKvLineMax characters still fits. One more fails both the read and the
        // rewrite.
        bool fits = text <= kKvLineMax;
        char buf[16];
        QARNCErrSet(0, nullptr, 0);
        EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 0), fits ? 4 : -1) << text;
        EXPECT_EQ(QARNCFileSetKeyValue(path.c_str(), "k", "new", nullptr), fits ? 1 : -1) << text;
        if (fits) {
            EXPECT_EQ(slurp(path), "a=" + std::string(text - 2, 'x') + "\nk=new\n");
        } else {
            // The rewrite gives up before replacing anything, so the file keeps its old content.
            EXPECT_EQ(QARNCErrGet(), VelmErrBufferTooSmall);
            EXPECT_EQ(slurp(path), content);
        }
        EXPECT_EQ(dir.names(), std::set<std::string>{"conf"}) << text;
    }
    // The last line without its newline counts the same.
    spit(path, "k=" + std::string(kKvLineMax - 1, 'x'));
    // This line is 2 + kKvLineMax - 1 characters, one over the limit, with no newline to count.
    // Even a size query with a null buffer fails.
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", nullptr, 0, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBufferTooSmall);
}

}  // namespace
