// The staging's edges, end to end: what it takes whole and what it
// refuses.  A package, index or image archive that cannot be staged over a
// completed update; a copy that fails deep down; a tree deeper than a copy
// or a removal may go; a file that grows while it is copied; a dead run's
// journal of another build; and a commit step that fails once, or for good.
// The update directory lies on another filesystem than the volume (its
// entries are copied) unless a test puts the patch on the volume (its
// entries are renamed).
#include "staged_update.h"
#include "immutable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

// Where the tests put the patch so that its entries are renamed.
constexpr char kPatchOnTheVolume[] = "/volume1/upd@te";

// The names in a folder of the appliance, sorted.
std::vector<std::string> namesIn(const Appliance &a, const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(a.host(dir))) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A chain of folders named "d", `depth` deep below a folder of the
// appliance, made through descriptors (deeper than a path can name), with
// the files `leaves` in the deepest, and a FIFO "pipe" there too when asked.
void makeChain(const Appliance &a, const std::string &dir, int depth, const Files &leaves, bool fifo = false)
{
    int fd = open(a.host(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (int level = 0; level < depth && fd >= 0; ++level) {
        int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        close(fd);
        fd = next;
    }
    bool ok = fd >= 0;
    for (const auto &[name, content] : leaves) {
        int file = ok ? openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
        ok = file >= 0 && write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (file >= 0) {
            close(file);
        }
    }
    ok = ok && (!fifo || mkfifoat(fd, "pipe", 0644) == 0);
    if (fd >= 0) {
        close(fd);
    }
    if (!ok) {
        throw std::runtime_error("cannot make a chain of " + std::to_string(depth) + " folders in " + dir + ": " +
                                 strerror(errno));
    }
}

// What a folder holds, through its descriptor: files by content, a FIFO
// as "<fifo>", a folder as "<folder>".
Files entriesAt(int fd)
{
    Files here;
    int list = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *d = list >= 0 ? fdopendir(list) : nullptr;
    if (d == nullptr) {
        throw std::runtime_error(std::string("cannot read a folder: ") + strerror(errno));
    }
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st;
        if (name == "." || name == ".." || fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            here[name] = S_ISDIR(st.st_mode) ? "<folder>" : S_ISFIFO(st.st_mode) ? "<fifo>" : "<other>";
            continue;
        }
        int file = openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; file >= 0 && (n = read(file, buf, sizeof(buf))) > 0;) {
            here[name].append(buf, static_cast<size_t>(n));
        }
        if (file >= 0) {
            close(file);
        }
    }
    closedir(d);
    return here;
}

// A chain as makeChain leaves it below a folder: how deep its folders "d"
// go (-1 when a folder on the way holds anything else, 0 when there is
// none) and what the deepest holds.
struct Chain {
    int depth = 0;
    Files deepest;
    bool operator==(const Chain &) const = default;
};

void PrintTo(const Chain &c, std::ostream *os)
{
    *os << c.depth << " folders deep, holding " << ::testing::PrintToString(digests(c.deepest));
}

Chain chainOf(const Appliance &a, const std::string &dir)
{
    Chain c;
    int fd = open(a.host(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd >= 0) {
        Files here = entriesAt(fd);
        if (here.count("d") == 0 || (c.depth > 0 && here.size() != 1)) {
            if (c.depth > 0 && here.count("d") != 0) {
                c.depth = -1;
            } else if (c.depth > 0) {
                c.deepest = here;
            }
            break;
        }
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        ++c.depth;
    }
    if (fd >= 0) {
        close(fd);
    }
    return c;
}

// A tree of the appliance's root filesystem removed when the test ends,
// however it ends: the sandbox's own removal holds a descriptor a level and
// goes no deeper than it may hold them.
struct DeepTreeRemoved {
    Appliance &a;
    std::string path;
    ~DeepTreeRemoved()
    {
        try {
            a.run({"/bin/rm", "-rf", path});
        } catch (const std::exception &e) {
            ADD_FAILURE() << "removing " << path << ": " << e.what();
        }
    }
};

// The file that holds a traced run's system calls.
constexpr char kTrace[] = "/.sandbox/trace";
constexpr char kRenames[] = "rename,renameat,renameat2";
// The calls that read a file's data.
constexpr char kReads[] = "read,pread64,readv,preadv,preadv2,copy_file_range,sendfile,splice";

class StagingEdgesRig : public TransactionRig {
protected:
    // The patch's program run under strace (the program itself, not the
    // programs it starts) with `options`; the calls it traces, one a line,
    // with the paths of their descriptors.
    RunResult updateTraced(const std::vector<std::string> &options, const std::vector<std::string> &environment = {})
    {
        // The leak checker of the sanitizer build cannot work under a tracer.
        std::vector<std::string> argv = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        for (const char *w : {"/usr/bin/strace", "-qq", "-y", "-s", "128", "-e", "signal=none", "-o", kTrace}) {
            argv.push_back(w);
        }
        argv.insert(argv.end(), options.begin(), options.end());
        for (const std::string &w : {std::string(kPatchDir) + "/updater", std::string("-v"), std::string(kVolume)}) {
            argv.push_back(w);
        }
        bootBefore_ = bootFiles();
        RunResult r = a.run(argv, "/");
        log_ = allLines(r.syslog);
        return r;
    }

    std::vector<std::string> traceLines() const { return sandbox::splitLines(a.readFile(kTrace)); }
};

class StagingEdges : public ::testing::Test, public StagingEdgesRig {};

// ---- an entry that cannot be staged over a completed update ----

struct Unstageable {
    const char *name;
    const char *entry;    // its staged name
    const char *source;   // in the update directory
    const char *line;     // the failed move's line
};

void PrintTo(const Unstageable &u, std::ostream *os)
{
    *os << u.name;
}

class UnstageableEntry : public ::testing::WithParamInterface<Unstageable>, public ::testing::Test,
                         public StagingEdgesRig {};

// Over a completed update, the next patch's package (a FIFO in it) or its
// index or image archive (every read of it fails) cannot be staged: the run
// logs the failed move and completes, and the volume then holds no entry of
// that name at all, least of all the earlier update's beside the new
// archive.  The source stays in the update directory.
TEST_P(UnstageableEntry, NoEarlierEntryStaysBesideTheNewArchive)
{
    const Unstageable &u = GetParam();
    const Patch p1{7500}, p2{7501};
    layOut(p1);
    withIndexAndImage(p1);
    ASSERT_EQ(update().status, 0) << log_;
    ASSERT_TRUE(onVolume(u.entry));
    layOut(p2);
    withIndexAndImage(p2);
    const std::string source = std::string(kPatchDir) + "/" + u.source;
    RunResult r;
    if (std::string(u.source) == "packages") {
        ASSERT_EQ(mkfifo(a.host(source + "/pipe").c_str(), 0644), 0);
        r = update();
    } else {
        r = updateTraced({"-P", source, "-e", std::string("trace=") + kReads, "-e",
                          std::string("inject=") + kReads + ":error=EIO:when=1+"});
        EXPECT_TRUE(hasLine(traceLines(), "EIO .*\\(INJECTED\\)$")) << "no read of " << source << " failed";
    }
    expectDone(r, p2, u.name);
    EXPECT_TRUE(hasLine(r.syslog, u.line)) << log_;
    EXPECT_FALSE(onVolume(u.entry)) << log_;
    Files rest = stagedEntriesOf(p2);
    std::erase_if(rest, [&u](const auto &f) { return f.first.starts_with(u.entry); });
    EXPECT_TRUE(stagedUpdateHas(stagedUpdate(a), "VelmUpgrade.tar", p2.archive(), rest))
        << ::testing::PrintToString(stagedUpdate(a)) << "\n" << log_;
    if (std::string(u.source) == "packages") {
        EXPECT_EQ(a.readFile(source + "/" + p2.package()), p2.packageText());
        EXPECT_EQ(sandbox::fileForm(a, source + "/pipe"), "fifo uid 0");
    } else {
        EXPECT_EQ(a.readFile(source), patch_.at(u.source));
    }
}

INSTANTIATE_TEST_SUITE_P(
    OverACompletedUpdate, UnstageableEntry,
    ::testing::Values(Unstageable{"Packages", "VelmUpgradePackages", "packages",
                                  "mv packages to /volume1/VelmUpgradePackages fail\\.$"},
                      Unstageable{"Index", "VelmUpgradeIndexdb.txz", "indexdb.txz",
                                  "mv indexdb\\.txz to /volume1/VelmUpgradeIndexdb\\.txz fail\\.$"},
                      Unstageable{"ImageArchive", "VelmUpgradeVelmhdpackImg.txz", "velmhdpack_img.txz",
                                  "mv velmhdpack_img\\.txz to /volume1/VelmUpgradeVelmhdpackImg\\.txz fail\\.$"}),
    [](const ::testing::TestParamInfo<Unstageable> &info) { return std::string(info.param.name); });

// ---- trees ----

// A package folder that the program copies and whose copy fails at a FIFO
// 100 folders deep, with 32 files beside it: its partial copy goes, however
// deep, and nothing of it is staged; the source stays whole.
TEST_F(StagingEdges, ACopyThatFailsDeepDownStagesNothingOfIt)
{
    const Patch p{7501};
    layOut(p);
    Files beside;
    for (int i = 0; i < 32; ++i) {
        beside["file" + std::to_string(i)] = "deep file " + std::to_string(i);
    }
    makeChain(a, std::string(kPatchDir) + "/packages", 100, beside, true);
    const Chain source = chainOf(a, std::string(kPatchDir) + "/packages");
    ASSERT_EQ(source.depth, 100);
    RunResult r = update();
    expectDone(r, p, "a copy that failed 100 folders deep");
    EXPECT_TRUE(hasLine(r.syslog, "mv packages to /volume1/VelmUpgradePackages fail\\.$")) << log_;
    EXPECT_FALSE(onVolume("VelmUpgradePackages")) << log_;
    EXPECT_TRUE(stagedUpdateHas(stagedUpdate(a), "VelmUpgrade.tar", p.archive(), {}))
        << ::testing::PrintToString(digests(stagedUpdate(a)));
    EXPECT_EQ(chainOf(a, std::string(kPatchDir) + "/packages"), source);
    EXPECT_EQ(a.readFile(std::string(kPatchDir) + "/packages/" + p.package()), p.packageText());
}

struct DeepCopy {
    const char *name;
    int depth;
    bool copied;
    bool onVolume;   // the patch on the volume: root's own tree would be renamed
};

void PrintTo(const DeepCopy &d, std::ostream *os)
{
    *os << d.name;
}

class DeepPackageCopy : public ::testing::WithParamInterface<DeepCopy>, public ::testing::Test,
                        public StagingEdgesRig {};

// A package folder with a chain of folders that the program copies: a
// tree of up to 128 levels is copied whole (and its source goes once the
// commit is on the disk); a deeper one is refused before anything of it is
// written, as a failed move, and the run completes without it, its source
// whole in the update directory.  Root's own deeper tree on the volume is
// not renamed either: the walk that would find it root's own goes no
// deeper than a copy.
TEST_P(DeepPackageCopy, UpTo128LevelsAreCopiedADeeperTreeIsRefused)
{
    const DeepCopy &d = GetParam();
    const Patch p{7501};
    const std::string dir = d.onVolume ? kPatchOnTheVolume : kPatchDir;
    const std::string packages = dir + "/packages";
    layOut(p);
    if (d.onVolume) {
        patchIn(dir);
    }
    DeepTreeRemoved removed{a, packages};
    makeChain(a, packages, d.depth, {{"leaf", "deep package"}});
    const Chain source = chainOf(a, packages);
    ASSERT_EQ(source.depth, d.depth);
    RunResult r = updateFrom(dir);
    EXPECT_EQ(r.signal, 0) << log_;
    expectDone(r, p, d.name);
    if (d.copied) {
        EXPECT_EQ(chainOf(a, "/volume1/VelmUpgradePackages"), source) << log_;
        EXPECT_EQ(volumeFile("VelmUpgradePackages/" + p.package()), p.packageText());
        EXPECT_FALSE(a.exists(packages)) << log_;
        EXPECT_FALSE(a.exists(dir + "/.packages.committed")) << log_;
        return;
    }
    EXPECT_TRUE(hasLine(r.syslog, "mv packages to /volume1/VelmUpgradePackages fail\\.$")) << log_;
    EXPECT_FALSE(onVolume("VelmUpgradePackages")) << log_;
    EXPECT_EQ(chainOf(a, packages), source);
    EXPECT_EQ(a.readFile(packages + "/" + p.package()), p.packageText());
}

INSTANTIATE_TEST_SUITE_P(Levels, DeepPackageCopy,
                         ::testing::Values(DeepCopy{"Hundred", 100, true, false},
                                           DeepCopy{"HundredAndTwentyNine", 129, false, false},
                                           DeepCopy{"TenThousand", 10000, false, false},
                                           DeepCopy{"HundredAndTwentyNineOnTheVolume", 129, false, true}),
                         [](const ::testing::TestParamInfo<DeepCopy> &info) { return std::string(info.param.name); });

class DeepStagedTree : public ::testing::WithParamInterface<int>, public ::testing::Test, public StagingEdgesRig {};

// The patch on the volume: a package folder with a chain of folders deeper
// than 64 levels is renamed into the staging and committed (one deeper
// than a copy may go is no longer taken whole: the staged folder gets its
// chain afterwards, as from a program that took it).  The next run, of
// another patch, sets it aside and removes it whole, and completes.
TEST_P(DeepStagedTree, TheNextRunRemovesIt)
{
    const int depth = GetParam();
    const bool taken = depth <= 128;   // as deep as a copy may go
    const Patch p2{7501}, p3{7502};
    layOut(p2);
    patchIn(kPatchOnTheVolume);
    if (taken) {
        makeChain(a, std::string(kPatchOnTheVolume) + "/packages", depth, {{"leaf", "deep package"}});
    }
    ASSERT_EQ(updateFrom(kPatchOnTheVolume).status, 0) << log_;
    if (!taken) {
        makeChain(a, "/volume1/VelmUpgradePackages", depth, {{"leaf", "deep package"}});
    }
    ASSERT_EQ(chainOf(a, "/volume1/VelmUpgradePackages").depth, depth) << log_;
    layOut(p3);
    patchIn(kPatchOnTheVolume);
    RunResult r = updateFrom(kPatchOnTheVolume);
    expectDone(r, p3, "the run after the deep tree's");
    EXPECT_EQ(namesIn(a, kVolume),
              (std::vector<std::string>{"VelmUpgrade.tar", "VelmUpgradePackages", "checksum.velm", "upd@te"}))
        << log_;
    EXPECT_EQ(namesIn(a, "/volume1/VelmUpgradePackages"), std::vector<std::string>{p3.package()}) << log_;
}

INSTANTIATE_TEST_SUITE_P(Levels, DeepStagedTree, ::testing::Values(100, 10000),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param); });

// ---- a file that grows while it is copied ----

struct Growing {
    const char *name;
    const char *point;   // the test point just before the copy
    const char *file;
    const char *entry;
    const char *line;
};

void PrintTo(const Growing &g, std::ostream *os)
{
    *os << g.name;
}

class GrowingSource : public ::testing::WithParamInterface<Growing>, public ::testing::Test, public StagingEdgesRig {};

// A writer appends to the index archive or a package while the run copies
// it: the copy fails as a failed move, nothing of it is staged, the run
// completes, and the source stays with what the writer gave it.  The writer
// starts at the test point before the copy, and each read of the file by
// the run waits a millisecond, so that the writer always writes while the
// copy goes on, however the processors are shared.
TEST_P(GrowingSource, TheCopyFailsAndNothingOfItIsStaged)
{
    const Growing &g = GetParam();
    const Patch p{7501};
    layOut(p);
    const std::string original = sandbox::randomBytes(1024 * 1024, 7);
    if (std::string(g.entry) == "VelmUpgradeIndexdb.txz") {
        patch_["indexdb.txz"] = original;
        layOutPatch({"indexdb.txz"});
    } else {
        a.writeFile(g.file, original);
    }
    a.fakeToolScript(kTestPoint, rigScript("grow_during.sh", {{"point", g.point}, {"file", g.file}}));
    RunResult r = updateTraced({"-P", g.file, "-e", std::string("trace=") + kReads, "-e",
                                std::string("inject=") + kReads + ":delay_enter=1000"},
                               {testPoints()});
    ASSERT_TRUE(a.exists("/.sandbox/grow.started")) << "the run never reached " << g.point << "\n" << log_;
    const std::string source = a.readFile(g.file);
    EXPECT_GT(source.size(), original.size()) << "the source is gone, or did not grow\n" << log_;
    EXPECT_TRUE(source.starts_with(original));
    expectDone(r, p, g.name);
    EXPECT_TRUE(hasLine(r.syslog, g.line)) << log_;
    EXPECT_FALSE(onVolume(g.entry)) << log_;
}

INSTANTIATE_TEST_SUITE_P(
    WhileCopied, GrowingSource,
    ::testing::Values(Growing{"Index", "copy VelmUpgradeIndexdb.txz", "/upd@te/indexdb.txz", "VelmUpgradeIndexdb.txz",
                              "mv indexdb\\.txz to /volume1/VelmUpgradeIndexdb\\.txz fail\\.$"},
                      Growing{"Package", "copy VelmUpgradePackages", "/upd@te/packages/App7501.spk",
                              "VelmUpgradePackages", "mv packages to /volume1/VelmUpgradePackages fail\\.$"}),
    [](const ::testing::TestParamInfo<Growing> &info) { return std::string(info.param.name); });

// ---- a sparse file ----

struct SparsePackage {
    const char *name;
    std::vector<std::pair<off_t, size_t>> data;   // where the file holds data, and how much
    bool staged;
};

void PrintTo(const SparsePackage &s, std::ostream *os)
{
    *os << s.name;
}

class SparseUsersPackage : public ::testing::WithParamInterface<SparsePackage>, public ::testing::Test,
                           public StagingEdgesRig {};

// A user's package folder whose package is a sparse file of 1 TB.  Holding
// 12 KB, it costs the volume (16 MB) what it holds: it is staged with its
// length and data, and the run completes.  Holding 20 MB, more than the
// volume has free, it is refused before anything of the folder is written
// (the copy makes no folder in the staging), the run says why and
// completes without it.
TEST_P(SparseUsersPackage, CostsWhatItHolds)
{
    const SparsePackage &sp = GetParam();
    constexpr off_t kTerabyte = 1000LL * 1000 * 1000 * 1000;
    const Patch p{7501};
    layOut(p);
    const std::string packages = std::string(kPatchDir) + "/packages";
    const std::string file = packages + "/Big.spk";
    std::vector<std::string> pieces;
    {
        int fd = open(a.host(file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << strerror(errno);
        for (size_t i = 0; i < sp.data.size(); ++i) {
            pieces.push_back(sandbox::randomBytes(sp.data[i].second, 20 + static_cast<unsigned>(i)));
            ASSERT_EQ(pwrite(fd, pieces[i].data(), pieces[i].size(), sp.data[i].first),
                      static_cast<ssize_t>(pieces[i].size()));
        }
        ASSERT_EQ(ftruncate(fd, kTerabyte), 0);
        close(fd);
    }
    for (const std::string &path : {file, packages + "/" + p.package(), packages}) {
        ASSERT_EQ(chown(a.host(path).c_str(), 1000, 1000), 0) << path;
    }
    RunResult r = updateTraced({"-e", "trace=mkdir,mkdirat"});
    expectDone(r, p, sp.name);
    const std::string staged = a.host("/volume1/VelmUpgradePackages/Big.spk");
    if (!sp.staged) {
        EXPECT_TRUE(hasLine(r.syslog, "/upd@te/packages does not fit in the free space of /volume1: it is not copied$"))
            << log_;
        EXPECT_TRUE(hasLine(r.syslog, "mv packages to /volume1/VelmUpgradePackages fail\\.$")) << log_;
        EXPECT_FALSE(hasLine(traceLines(), "^mkdirat\\(\\d+</volume1/velmst@ging>, \"VelmUpgradePackages\""))
            << allLines(traceLines());
        EXPECT_FALSE(onVolume("VelmUpgradePackages")) << log_;
        return;
    }
    struct stat st;
    ASSERT_EQ(stat(staged.c_str(), &st), 0) << log_;
    EXPECT_EQ(st.st_size, kTerabyte);
    EXPECT_LE(st.st_blocks * 512, 1 << 20) << "the copy holds more than its source's data";
    int fd = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < sp.data.size(); ++i) {
        std::string got(pieces[i].size(), '?');
        EXPECT_EQ(pread(fd, got.data(), got.size(), sp.data[i].first), static_cast<ssize_t>(got.size()));
        EXPECT_TRUE(got == pieces[i]) << "the data at " << sp.data[i].first << " differs";
    }
    close(fd);
    EXPECT_EQ(volumeFile("VelmUpgradePackages/" + p.package()), p.packageText());
    // Nothing else reads a terabyte of zeros after the test.
    ASSERT_EQ(unlink(staged.c_str()), 0);
    EXPECT_TRUE(stagedUpdateIs(stagedUpdate(a), p)) << ::testing::PrintToString(stagedUpdate(a)) << "\n" << log_;
}

INSTANTIATE_TEST_SUITE_P(
    Terabyte, SparseUsersPackage,
    ::testing::Values(SparsePackage{"HoldingTwelveKilobytes", {{0, 4096}, {500LL << 30, 4096}, {999999991808LL, 4096}}, true},
                      SparsePackage{"HoldingMoreThanTheVolume", {{0, 10 << 20}, {600LL << 30, 10 << 20}}, false}),
    [](const ::testing::TestParamInfo<SparsePackage> &info) { return std::string(info.param.name); });

// ---- a dead run's journal of another build ----

// A run of P2 over P1's completed update, the patch on the volume, killed
// once its package, index and image archive are renamed into the staging
// folder; the appliance then runs the system that P1 staged.  The next run
// of P2 gives the moves back whatever build the journal names, and
// completes with P2's entries staged and no orphan folder.
TEST_F(StagingEdges, ADeadRunsMovesAreGivenBackWhateverItsBuild)
{
    const Patch p1{7500}, p2{7501};
    layOut(p1);
    withIndexAndImage(p1);
    patchIn(kPatchOnTheVolume);
    ASSERT_EQ(updateFrom(kPatchOnTheVolume).status, 0) << log_;
    layOut(p2);
    withIndexAndImage(p2);
    patchIn(kPatchOnTheVolume);
    stopDuring(kTestPoint, "*' journal-staged '*", "KILL", "true");
    ASSERT_NE(updateFrom(kPatchOnTheVolume, {"-v", kVolume}, {testPoints()}).status, 0) << log_;
    for (const char *name : {"VelmUpgradePackages", "VelmUpgradeIndexdb.txz", "VelmUpgradeVelmhdpackImg.txz"}) {
        ASSERT_TRUE(onVolume(std::string("velmst@ging/") + name)) << name << " was not renamed\n" << log_;
    }
    // Booted into the system that P1 staged.
    a.systemVersion({{"minorversion", "2"}, {"productversion", "7.2"}, {"buildnumber", "7500"}});
    waitForTheRunLock();
    RunResult r = updateFrom(kPatchOnTheVolume);
    expectDone(r, p2, "the run of P2 on P1's system");
    EXPECT_TRUE(stagedUpdateHas(stagedUpdate(a), "VelmUpgrade.tar", p2.archive(), stagedEntriesOf(p2)))
        << ::testing::PrintToString(digests(stagedUpdate(a))) << "\n" << log_;
    for (const std::string &name : namesIn(a, kVolume)) {
        EXPECT_FALSE(name.starts_with(".orphan-")) << name << "\n" << log_;
    }
}

// ---- a commit step that fails ----

struct FailedCall {
    const char *name;
    const char *call;   // the rename, as strace -y prints it
};

void PrintTo(const FailedCall &f, std::ostream *os)
{
    *os << f.name;
}

class CommitStepFailsOnce : public ::testing::WithParamInterface<FailedCall>, public ::testing::Test,
                            public StagingEdgesRig {};

// One rename of the commit fails with EIO: the step is repeated and the
// run completes with everything new.  The rename is found in the run that
// staged the earlier update (the same steps over the update before it) as
// the nth call of its system call, and the injected run's trace shows that
// the call that failed is that rename.
TEST_P(CommitStepFailsOnce, TheStepIsRepeatedAndTheRunCompletes)
{
    const FailedCall &f = GetParam();
    const Patch p1{7500}, p2{7501}, p3{7502};
    layOut(p1);
    ASSERT_EQ(update().status, 0) << log_;
    layOut(p2);
    ASSERT_EQ(updateTraced({"-e", std::string("trace=") + kRenames}).status, 0) << log_;
    const std::regex call(f.call);
    std::map<std::string, int> seen;
    std::string syscall;
    int nth = 0;
    for (const std::string &line : traceLines()) {
        const std::string name = line.substr(0, line.find('('));
        ++seen[name];
        if (std::regex_search(line, call)) {
            syscall = name;
            nth = seen[name];
            break;
        }
    }
    ASSERT_NE(nth, 0) << "no such rename in a commit over an earlier update:\n" << allLines(traceLines());

    layOut(p3);
    RunResult r = updateTraced({"-e", std::string("trace=") + kRenames, "-e",
                                "inject=" + syscall + ":error=EIO:when=" + std::to_string(nth)});
    std::vector<std::string> injected = traceLines();
    std::erase_if(injected, [](const std::string &l) { return l.find("(INJECTED)") == std::string::npos; });
    ASSERT_EQ(injected.size(), 1u) << allLines(traceLines());
    EXPECT_TRUE(std::regex_search(injected[0], call)) << "the call that failed: " << injected[0];
    expectComplete(r, p3, f.name);
}

INSTANTIATE_TEST_SUITE_P(
    Rename, CommitStepFailsOnce,
    ::testing::Values(
        FailedCall{"EarlierArchiveSetAside",
                   R"(^renameat2?\(\d+</volume1(/velmst@ging)?>, "VelmUpgrade\.tar", \d+</volume1/velmpr@vious>, )"},
        FailedCall{"NewChecksumPutInPlace",
                   R"(^renameat2\(\d+</volume1/velmst@ging>, "checksum\.velm", \d+</volume1>, "checksum\.velm", )"}),
    [](const ::testing::TestParamInfo<FailedCall> &info) { return std::string(info.param.name); });

class CommitStepKeepsFailing : public ::testing::WithParamInterface<const char *>, public ::testing::Test,
                               public StagingEdgesRig {};

// An entry of the earlier staging that no rename can move (immutable): the
// commit step that replaces it fails however often it is repeated, and the
// commit is undone: the run ends with 26 at C, boot partition 2 and the
// staging as before it; the next good run completes.
TEST_P(CommitStepKeepsFailing, TheCommitIsUndone)
{
    const std::string entry = std::string(kVolume) + "/" + GetParam();
    const Patch p2{7501}, p3{7502};
    layOut(p2);
    ASSERT_EQ(update().status, 0) << log_;
    const Files bootBefore = bootFiles();
    const Files stagedBefore = stagedUpdate(a);
    layOut(p3);
    const sandbox::ImmutableEntry held(a.host(entry));
    ASSERT_TRUE(held.set(true)) << "cannot make " << entry << " immutable: " << strerror(errno);
    RunResult r = update();
    ASSERT_TRUE(held.set(false)) << "cannot make " << entry << " mutable again: " << strerror(errno);
    expectFailed(r, 26, 'C', "a commit step that keeps failing");
    EXPECT_TRUE(hasLine(r.syslog, "the commit on /volume1 failed and is undone: the earlier staging is back$")) << log_;
    EXPECT_EQ(bootFiles(), bootBefore) << log_;
    EXPECT_EQ(stagedUpdate(a), stagedBefore) << log_;
    expectComplete(rerun(), p3, "the next good run");
}

INSTANTIATE_TEST_SUITE_P(EarlierEntry, CommitStepKeepsFailing, ::testing::Values("VelmUpgrade.tar", "checksum.velm"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "checksum.velm" ? std::string("ChecksumFile")
                                                                               : std::string("Archive");
                         });

}  // namespace
