// The staging against other users, end to end: a user who owns a folder on
// the patch's path swaps the patch folder for a link while the run stages,
// or after a run died; a user who may write in the patch folder made names
// of the clean-up's his own; and, in a volume root that anyone may write,
// a user who keeps putting a link at a staged name, or making folders at
// the names of the run's own folders and removing them again.  The run
// follows no user's link, takes nothing of root's for the patch's, and
// deletes nothing of the user's.
#include "recorded_run.h"
#include "staged_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <new>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class StagingUsersRig : public TransactionRig {
protected:
    // A folder of user 1000's.
    void usersFolder(const std::string &path)
    {
        a.makeDir(path, 0755);
        if (chown(a.host(path).c_str(), 1000, 1000) != 0) {
            throw std::runtime_error("cannot give " + path + " to the user");
        }
    }

    // Shell lines run as user 1000.
    RunResult asUser(const std::string &lines)
    {
        return a.run({"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "/bin/sh", "-c", lines});
    }

    // The patch's program run with `options` while `users` processes of
    // user 1000 each repeat `step` (given the volume's root) in a loop as
    // tight as a program makes it, from before the run until its end.  The
    // run is traced, and each of its renames in the volume's root waits
    // 20 ms before it is made: whatever gap a rename leaves is the user's
    // for that long.  With `onCall`, each of these renames waits as long
    // again once made, before the run learns its result, and one more
    // process of the user's reads each of them and each of the run's looks
    // at names there (fstatat) as the run makes it ("CALL(ARGS) = RESULT",
    // descriptors with their paths) and answers it with onCall(volume,
    // call), first with "" before the run starts.  The run starts once a step or that first answer was
    // true (an entry of the user's stands).  The run's exit status, and how
    // many times a step or an answer was true.
    std::pair<int, long> raceRun(const std::vector<std::string> &options, int users,
                                 const std::function<bool(int)> &step,
                                 const std::function<bool(int, const std::string &)> &onCall = nullptr)
    {
        void *shared = mmap(nullptr, 2 * sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                            -1, 0);
        if (shared == MAP_FAILED) {
            throw std::runtime_error("mmap");
        }
        auto *made = new (shared) std::atomic<long>(0);
        auto *stop = new (static_cast<std::atomic<long> *>(shared) + 1) std::atomic<long>(0);
        const std::string renames = "rename,renameat,renameat2";
        // The leak checker of the sanitizer build cannot work under a tracer.
        std::vector<std::string> argv = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-y",
                                         "-o", "/dev/null", "-P", kVolume, "-e",
                                         "trace=" + renames + (onCall ? ",newfstatat" : ""), "-e",
                                         "inject=" + renames + ":delay_enter=20000" +
                                             (onCall ? ":delay_exit=20000" : ""),
                                         std::string(kPatchDir) + "/updater"};
        argv.insert(argv.end(), options.begin(), options.end());
        bootBefore_ = bootFiles();
        RunResult r = a.runFunction([&] {
            auto asUser = [] { return setresgid(1000, 1000, 1000) == 0 && setresuid(1000, 1000, 1000) == 0; };
            std::vector<pid_t> racing;
            for (int u = 0; u < users; ++u) {
                pid_t user = fork();
                if (user == 0) {
                    int volume = asUser() ? open(kVolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
                    while (volume >= 0 && stop->load() == 0) {
                        if (step(volume)) {
                            ++*made;
                        }
                    }
                    _exit(0);
                }
                racing.push_back(user);
            }
            int trace[2] = {-1, -1};
            if (onCall) {
                if (pipe2(trace, O_CLOEXEC) != 0) {
                    return 125;
                }
                pid_t watcher = fork();
                if (watcher == 0) {
                    close(trace[1]);
                    int volume = asUser() ? open(kVolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
                    FILE *in = fdopen(trace[0], "r");
                    char *line = nullptr;
                    size_t size = 0;
                    if (volume >= 0 && onCall(volume, "")) {
                        ++*made;
                    }
                    while (volume >= 0 && in != nullptr && getline(&line, &size, in) > 0) {
                        if (onCall(volume, line)) {
                            ++*made;
                        }
                    }
                    _exit(0);
                }
                close(trace[0]);
                racing.push_back(watcher);
                *(std::find(argv.begin(), argv.end(), "-o") + 1) = "/dev/fd/" + std::to_string(trace[1]);
            }
            // The users' entry stands at the name before the run starts.
            for (int i = 0; i < 5000 && made->load() == 0; ++i) {
                usleep(1000);
            }
            pid_t run = fork();
            if (run == 0) {
                if (trace[1] >= 0) {
                    fcntl(trace[1], F_SETFD, 0);   // strace's output
                }
                std::vector<char *> args;
                for (std::string &w : argv) {
                    args.push_back(w.data());
                }
                args.push_back(nullptr);
                execv(args[0], args.data());
                _exit(127);
            }
            if (trace[1] >= 0) {
                close(trace[1]);
            }
            int status = 0;
            waitpid(run, &status, 0);
            stop->store(1);
            for (pid_t user : racing) {
                waitpid(user, nullptr, 0);
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }, 120);
        log_ = allLines(r.syslog);
        const std::pair<int, long> result = {r.status, made->load()};
        munmap(shared, 2 * sizeof(std::atomic<long>));
        return result;
    }
};

// A patch with an index archive in a folder of a user's (the patch folder
// and its files are root's).
class SwappedPatchRig : public StagingUsersRig {
protected:
    static constexpr char kUsersPatch[] = "/home/user/upd@te";

    void layOutInUsersFolder(const Patch &p)
    {
        layOut(p);
        patch_["indexdb.txz"] = p.index();
        layOutPatch();
        usersFolder("/home/user");
        patchIn(kUsersPatch);
    }

public:
    // The test points that a good run of that patch passes.
    std::vector<std::string> points()
    {
        layOutInUsersFolder(Patch{7501});
        a.fakeTool(kTestPoint);
        RunResult r = updateFrom(kUsersPatch, {"-v", kVolume}, {testPoints()});
        if (r.status != 0) {
            throw std::runtime_error("the run whose points are recorded ended with " + std::to_string(r.status) +
                                     ":\n" + log_);
        }
        return a.toolCalls(kTestPoint);
    }
};

// Root runs that patch.  At each point of the run (before the staging,
// once it has opened, inside its copies, once it is staged, in and after
// its commit) the user renames the patch folder and puts a link to a
// folder of root's own at its name, one with a system archive, an index
// archive and a package of its own: the staging takes the patch's own
// entries, the clean-up removes only the patch's copied sources, and
// root's folder stays as it was.
class PatchFolderSwapped : public ::testing::TestWithParam<const char *>, public SwappedPatchRig {};

TEST_P(PatchFolderSwapped, TheLinkIsNotFollowed)
{
    const Patch p{7501};
    const std::string dir = kUsersPatch;
    layOutInUsersFolder(p);
    a.makeDir("/root/private", 0700);
    a.writeFile("/root/private/indexdb.txz", "root's private index");
    a.writeFile("/root/private/packages/Secret.spk", "root's private package");
    a.writeFile("/tmp/private.txt", "root's private archive\n");
    ASSERT_EQ(a.run({"/bin/sh", "-c", "xz -c /tmp/private.txt > /root/private/hda1.tgz && rm /tmp/private.txt"}).status, 0);
    const Files privateBefore = treeOf(a, "/root/private");
    a.fakeToolScript(kTestPoint, rigScript("user_swaps_folder.sh", {{"folder", dir},
                                                                   {"aside", dir + ".away"},
                                                                   {"target", "/root/private"},
                                                                   {"point", GetParam()}}));
    RunResult r = updateFrom(dir, {"-v", kVolume}, {testPoints()});
    ASSERT_EQ(sandbox::fileForm(a, dir), "link uid 1000") << "the user's link is not at the folder's name\n" << log_;
    EXPECT_EQ(treeOf(a, "/root/private"), privateBefore) << log_;
    expectDone(r, p, "the folder swapped");
    EXPECT_TRUE(stagedUpdateHas(stagedUpdate(a), "VelmUpgrade.tar", p.archive(),
                                {{"VelmUpgradePackages/" + p.package(), p.packageText()},
                                 {"VelmUpgradeIndexdb.txz", p.index()}}))
        << ::testing::PrintToString(stagedUpdate(a)) << "\n" << log_;
    // The copies' sources went from the folder they were copied from.
    EXPECT_FALSE(a.exists(dir + ".away/packages")) << log_;
    EXPECT_FALSE(a.exists(dir + ".away/indexdb.txz")) << log_;
}

std::string swapPointName(const ::testing::TestParamInfo<const char *> &info)
{
    std::string name;
    for (const char *c = info.param; *c != '\0'; ++c) {
        name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

// Every point of the run, checked against the points a good run passes.
const std::vector<const char *> kSwapPoints = {"record", "backup", "journal-open", "copy VelmUpgradePackages",
                                               "copy VelmUpgradeIndexdb.txz", "journal-staged", "journal-committing",
                                               "commit", "committed", "remove-source"};

INSTANTIATE_TEST_SUITE_P(AtEachStage, PatchFolderSwapped, ::testing::ValuesIn(kSwapPoints), swapPointName);

// A point that the run gains has no row until it is added to kSwapPoints.
TEST(PatchFolderSwappedPoints, EveryPointOfTheRunHasItsRow)
{
    std::vector<PointAt> rows;
    for (const char *point : kSwapPoints) {
        rows.emplace_back(point, 1);
    }
    const std::vector<std::string> points = SwappedPatchRig().points();
    EXPECT_EQ(pointsWithoutRows(points, rows), "");
    EXPECT_EQ(rowsNotReached(points, rows), "");
}

class StagingUsers : public ::testing::Test, public StagingUsersRig {};

// The same layout with the patch on the volume, so that its entries are
// renamed into the staging: the run is killed once it has staged them, and
// the user then puts a link to his own folder at the patch folder's name.
// The next run gives nothing back through the link: the entries stay in the
// staging folder and it refuses with 26 at A, the journal kept.  Once the
// patch folder is back at its name, the run after gives them back and
// completes.
TEST_F(StagingUsers, ADeadRunsEntriesGoBackThroughNoUsersLink)
{
    const Patch p{7501};
    const std::string home = "/volume1/user";
    const std::string dir = home + "/upd@te";
    usersFolder(home);
    usersFolder(home + "/mine");
    movingTheArchive();
    layOut(p);
    const std::string archive = a.readFile(std::string(kPatchDir) + "/hda1.tgz");
    patchIn(dir);
    stopDuring(kTestPoint, "*' journal-staged '*", "KILL", "true");
    ASSERT_NE(updateFrom(dir, {"-v", kVolume}, {testPoints()}).status, 0) << log_;
    ASSERT_EQ(volumeFile("velmst@ging/VelmUpgrade.tar.gz"), archive) << log_;
    ASSERT_TRUE(onVolume("velmst@ging/VelmUpgradePackages/" + p.package())) << log_;
    RunResult swapped = a.run({"/bin/sh", "-c", rigScript("user_swaps_folder.sh", {{"folder", dir},
                                                                                   {"aside", dir + ".away"},
                                                                                   {"target", home + "/mine"},
                                                                                   {"point", ""}})});
    ASSERT_EQ(swapped.status, 0) << swapped.err;
    layOut(p);   // the next runs' own patch, in the usual update directory

    RunResult r = rerun();
    expectFailed(r, 26, 'A', "the patch folder swapped for a link");
    for (const char *entry : {"VelmUpgrade\\.tar\\.gz", "VelmUpgradePackages"}) {
        EXPECT_TRUE(hasLine(r.syslog, std::string(entry) + " stays in /volume1/velmst@ging: /volume1/user/upd@te\\S* "
                                                           "is no longer the directory it was taken from$"))
            << entry << "\n" << log_;
    }
    EXPECT_EQ(volumeFile("velmst@ging/VelmUpgrade.tar.gz"), archive) << log_;
    EXPECT_EQ(volumeFile("velmst@ging/VelmUpgradePackages/" + p.package()), p.packageText());
    EXPECT_TRUE(onVolume("velmb@ckup/staging.journal"));
    EXPECT_TRUE(std::filesystem::is_empty(a.host(home + "/mine"))) << log_;

    RunResult back = asUser("rm " + dir + " && mv -T " + dir + ".away " + dir);
    ASSERT_EQ(back.status, 0) << back.err;
    r = rerun();
    expectDone(r, p, "the patch folder back at its name");
    EXPECT_EQ(a.readFile(dir + "/hda1.tgz"), archive) << log_;
    EXPECT_EQ(a.readFile(dir + "/packages/" + p.package()), p.packageText()) << log_;
}

// A patch folder that a user may write, with his own ".indexdb.txz.committed"
// and ".packages.committed" in it: the copied sources' clean-up after a good
// run leaves them as he left them.
TEST_F(StagingUsers, AUsersOwnCommittedNamesStay)
{
    const Patch p{7501};
    layOut(p);
    patch_["indexdb.txz"] = p.index();
    layOutPatch();
    ASSERT_EQ(chmod(a.host(kPatchDir).c_str(), 0777), 0);
    RunResult planted = asUser("cd /upd@te && echo mine > .indexdb.txz.committed && mkdir .packages.committed && "
                               "echo mine > .packages.committed/keep");
    ASSERT_EQ(planted.status, 0) << planted.err;
    const std::string file = std::string(kPatchDir) + "/.indexdb.txz.committed";
    const std::string folder = std::string(kPatchDir) + "/.packages.committed";
    const std::string fileForm = sandbox::fileForm(a, file);
    const std::string folderForm = sandbox::fileForm(a, folder);
    RunResult r = update();
    expectDone(r, p, "a user's committed names in the update directory");
    EXPECT_EQ(sandbox::fileForm(a, file), fileForm) << log_;
    EXPECT_EQ(a.readFile(file), "mine\n");
    EXPECT_EQ(sandbox::fileForm(a, folder), folderForm) << log_;
    EXPECT_EQ(treeOf(a, folder), (Files{{"keep", "mine\n"}})) << log_;
}

// ---- a user's entries inside root's patch, and root's inside a user's ----

// Root's patch on the volume, whose package folder (root's own) holds a
// folder of a user's, as root unpacking an archive whose members are the
// user's leaves it: the package folder is copied, not renamed, and what is
// staged is root's own throughout and closed to others, the user's package
// in it.
TEST_F(StagingUsers, ARootsPackageFolderHoldingAUsersFolderIsCopied)
{
    const Patch p{7501};
    layOut(p);
    patchIn(kPatchOnVolume);
    const std::string sub = std::string(kPatchOnVolume) + "/packages/sub";
    a.writeFile(sub + "/His.spk", "his package");
    for (const std::string &path : {sub + "/His.spk", sub}) {
        ASSERT_EQ(chown(a.host(path).c_str(), 1000, 1000), 0) << path;
    }
    RunResult r = updateFrom(kPatchOnVolume);
    expectDone(r, p, "root's package folder with a user's folder in it");
    EXPECT_EQ(sandbox::fileForm(a, "/volume1/VelmUpgradePackages"), "directory uid 0 mode 755") << log_;
    EXPECT_EQ(sandbox::fileForm(a, "/volume1/VelmUpgradePackages/sub"), "directory uid 0 mode 755") << log_;
    EXPECT_EQ(sandbox::fileForm(a, "/volume1/VelmUpgradePackages/sub/His.spk"), sandbox::kRootsOwnFile);
    EXPECT_TRUE(stagedUpdateHas(stagedUpdate(a), "VelmUpgrade.tar", p.archive(),
                                {{"VelmUpgradePackages/" + p.package(), p.packageText()},
                                 {"VelmUpgradePackages/sub/His.spk", "his package"}}))
        << ::testing::PrintToString(stagedUpdate(a)) << "\n" << log_;
}

struct StolenLink {
    const char *name;
    const char *entry;    // the patch's entry that holds the link, or is it
    const char *link;     // the hard link, in the patch folder
    const char *staged;   // the staged name that the link's entry would have
    const char *line;     // the failed move's line
};

void PrintTo(const StolenLink &s, std::ostream *os)
{
    *os << s.name;
}

class StolenLinkInAUsersPatch : public ::testing::WithParamInterface<StolenLink>, public ::testing::Test,
                                public StagingUsersRig {};

// Root's patch on the volume with an entry of a user's (his package folder,
// or the patch folder itself, whose index archive he put there) holding a
// hard link to root's private "/volume1/@conf/secret.key" (made by root
// here: the kernel keeps users from linking files they may not read).  The
// entry is read with the user's rights, which do not open root's file: its
// staging fails as a failed move, the run completes without it, and the
// secret's bytes are in no staged name on the volume.
TEST_P(StolenLinkInAUsersPatch, RootsFileIsNotStaged)
{
    const StolenLink &s = GetParam();
    const Patch p{7501};
    const std::string secret = "root's secret key 5b1e";
    layOut(p);
    withIndexAndImage(p);
    a.writeFile("/volume1/@conf/secret.key", secret, 0600);
    patchIn(kPatchOnVolume);
    const std::string entry = std::string(kPatchOnVolume) + "/" + s.entry;
    const std::string link = std::string(kPatchOnVolume) + "/" + s.link;
    a.remove(link);
    ASSERT_EQ(::link(a.host("/volume1/@conf/secret.key").c_str(), a.host(link).c_str()), 0) << strerror(errno);
    ASSERT_EQ(chown(a.host(entry).c_str(), 1000, 1000), 0);
    RunResult r = updateFrom(kPatchOnVolume);
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(progressText(a), "R:0:");
    EXPECT_TRUE(hasLine(r.syslog, s.line)) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "/volume1/upd@te/\\S+ is read with its owners' rights, which do not reach all of "
                                  "it: it is not copied$"))
        << log_;
    Files rest = stagedEntriesOf(p);
    std::erase_if(rest, [&s](const auto &f) { return f.first.starts_with(s.staged); });
    Files staged = stagedUpdate(a);
    staged.erase("@conf/secret.key");
    EXPECT_TRUE(stagedUpdateHas(staged, "VelmUpgrade.tar", p.archive(), rest))
        << ::testing::PrintToString(digests(staged)) << "\n" << log_;
    for (const auto &[name, content] : treeOf(a, kVolume)) {
        if (!name.starts_with("@conf/") && !name.starts_with("upd@te/")) {
            EXPECT_EQ(content.find(secret), std::string::npos) << name << " holds root's secret\n" << log_;
        }
    }
    EXPECT_EQ(a.readFile("/volume1/@conf/secret.key"), secret);
}

INSTANTIATE_TEST_SUITE_P(
    HardLink, StolenLinkInAUsersPatch,
    ::testing::Values(StolenLink{"InHisPackageFolder", "packages", "packages/stolen.key", "VelmUpgradePackages",
                                 "mv packages to /volume1/VelmUpgradePackages fail\\.$"},
                      StolenLink{"AsTheIndexInHisPatchFolder", "", "indexdb.txz", "VelmUpgradeIndexdb.txz",
                                 "mv indexdb\\.txz to /volume1/VelmUpgradeIndexdb\\.txz fail\\.$"}),
    [](const ::testing::TestParamInfo<StolenLink> &info) { return std::string(info.param.name); });

// ---- a user racing at a staged name ----

struct Race {
    const char *name;
    const char *entry;    // the staged name the user keeps taking
    const char *target;   // where his link points
    bool small;           // the small update (-r) and its SAS tool
};

void PrintTo(const Race &r, std::ostream *os)
{
    *os << r.name;
}

class StagedNameRace : public ::testing::WithParamInterface<Race>, public ::testing::Test, public StagingUsersRig {};

// Where anyone may make entries in the volume's root, a user keeps putting a
// link at a staged name, again after each time the run moves his link
// aside: the run still completes, every staged entry root's own and new,
// nothing written through the links, and each link the user made moved
// aside, none deleted.  The earlier update staged nothing at that name, so
// that the user's first link stands there before the run.
TEST_P(StagedNameRace, TheUserNeverWinsTheName)
{
    const Race &race = GetParam();
    ASSERT_EQ(chmod(a.host(kVolume).c_str(), 01777), 0);
    a.makeDir("/etc/victim.d");
    a.writeFile("/etc/victim", "keep me");
    const Patch p1{7500}, p2{7501};
    std::vector<std::string> options = {"-v", kVolume};
    if (race.small) {
        options = {"-r", kVolume};
        layOut(p2);
        patch_["sas_fw_upgrade_tool/tool.bin"] = "sas tool 7501";
        layOutPatch();
    } else {
        layOut(p1);
        if (std::string(race.entry) == "checksum.velm") {
            a.remove(std::string(kPatchDir) + "/hda1.tgz");   // a patch without a system archive
        } else {
            a.remove(std::string(kPatchDir) + "/packages");
        }
        layOutPatch();
        ASSERT_EQ(update().status, 0) << log_;
        ASSERT_FALSE(onVolume(race.entry));
        layOut(p2);
    }
    const std::string entry = race.entry, target = race.target;
    const auto [status, made] = raceRun(options, 1, [&](int volume) {
        return symlinkat(target.c_str(), volume, entry.c_str()) == 0;
    });
    ASSERT_GE(made, 1) << "the user's link never stood at " << race.entry;
    EXPECT_EQ(status, 0) << log_;
    EXPECT_EQ(progressText(a), "R:0:");
    const std::vector<std::pair<std::string, std::string>> staged =
        race.small ? std::vector<std::pair<std::string, std::string>>{{"sas_fw_upgrade_tool", "directory"}}
                   : std::vector<std::pair<std::string, std::string>>{
                         {"VelmUpgrade.tar", "file"}, {"checksum.velm", "file"}, {"VelmUpgradePackages", "directory"}};
    for (const auto &[name, kind] : staged) {
        const std::string form = sandbox::fileForm(a, std::string(kVolume) + "/" + name);
        EXPECT_TRUE(form.starts_with(kind + " uid 0 ")) << name << ": " << form << "\n" << log_;
    }
    if (race.small) {
        EXPECT_EQ(volumeFile("sas_fw_upgrade_tool/tool.bin"), "sas tool 7501") << log_;
    } else {
        EXPECT_TRUE(stagedUpdateIs(stagedUpdate(a), p2)) << ::testing::PrintToString(stagedUpdate(a)) << "\n" << log_;
    }
    EXPECT_EQ(a.readFile("/etc/victim"), "keep me");
    EXPECT_TRUE(std::filesystem::is_empty(a.host("/etc/victim.d")));
    const std::vector<std::string> aside = sandbox::movedAside(a, std::string(kVolume) + "/" + race.entry);
    for (const std::string &path : aside) {
        EXPECT_EQ(sandbox::fileForm(a, path), "link uid 1000") << path;
    }
    const bool atTheName = sandbox::fileForm(a, std::string(kVolume) + "/" + race.entry) == "link uid 1000";
    EXPECT_EQ(static_cast<long>(aside.size()) + (atTheName ? 1 : 0), made) << "every link the user made is kept";
}

INSTANTIATE_TEST_SUITE_P(
    AtTheCommit, StagedNameRace,
    ::testing::Values(Race{"Packages", "VelmUpgradePackages", "/etc/victim.d", false},
                      Race{"ChecksumFile", "checksum.velm", "/etc/victim", false},
                      Race{"SmallUpdatesTool", "sas_fw_upgrade_tool", "/etc/victim.d", true}),
    [](const ::testing::TestParamInfo<Race> &info) { return std::string(info.param.name); });

// ---- users racing at the run's own folders ----

struct FolderRace {
    const char *name;
    const char *entry;   // the name at which the users keep making a folder
};

void PrintTo(const FolderRace &r, std::ostream *os)
{
    *os << r.name;
}

class FolderNameRace : public ::testing::WithParamInterface<FolderRace>,
                       public ::testing::Test,
                       public StagingUsersRig {
protected:
    // Three runs in a row, of the patches after 7500 (each over the update
    // staged before it, so that each commit sets an earlier staging aside),
    // during each of which the users act as raceRun lets them, their steps
    // and answers true at least `struck` times: each run completes, and
    // every folder of the user's at entry that a run took out of its way
    // was moved aside, as he made it, and never used (with movedAside, at
    // least one was, and logged).
    void expectEveryRunCompletes(const std::string &entry, int struck, bool movedAside, int users,
                                 const std::function<bool(int)> &step,
                                 const std::function<bool(int, const std::string &)> &onCall = nullptr)
    {
        ASSERT_EQ(chmod(a.host(kVolume).c_str(), 01777), 0);
        layOut(Patch{7500});
        ASSERT_EQ(update().status, 0) << log_;
        const std::string path = std::string(kVolume) + "/" + entry;
        std::string logs;
        for (int build : {7501, 7502, 7503}) {
            const Patch p{build};
            layOut(p);
            const auto [status, n] = raceRun({"-v", kVolume}, users, step, onCall);
            logs += log_;
            EXPECT_GE(n, struck) << build << ": the user did not get in the run's way at " << entry;
            EXPECT_EQ(status, 0) << build << "\n" << log_;
            EXPECT_EQ(progressText(a), "R:0:") << build;
            EXPECT_EQ(bootFiles(), bootOfPatch(p.images())) << build;
            EXPECT_TRUE(stagedUpdateIs(stagedUpdate(a), p)) << ::testing::PrintToString(stagedUpdate(a)) << "\n" << log_;
            for (const char *own : {"velmb@ckup", "velmst@ging", "velmpr@vious"}) {
                const std::string form = sandbox::fileForm(a, std::string(kVolume) + "/" + own);
                EXPECT_TRUE(form == "absent" || form.starts_with("directory uid 1000 ")) << own << ": " << form;
            }
            EXPECT_FALSE(a.exists("/var/lib/updater/run.record")) << build;
        }
        // Nothing of his is taken for a folder of root's that could not be
        // removed.
        for (const auto &e : std::filesystem::directory_iterator(a.host(kVolume))) {
            EXPECT_FALSE(e.path().filename().string().starts_with(".orphan-" + entry)) << e.path() << "\n" << logs;
        }
        const std::vector<std::string> aside = sandbox::movedAside(a, path);
        for (const std::string &moved : aside) {
            EXPECT_EQ(sandbox::fileForm(a, moved), "directory uid 1000 mode 755") << moved;
            EXPECT_TRUE(std::filesystem::is_empty(a.host(moved))) << moved << ": used";
        }
        if (!movedAside) {
            return;
        }
        EXPECT_FALSE(aside.empty()) << "no folder of the user's stood in a run's way\n" << logs;
        const std::string dotted = std::regex_replace(path, std::regex("\\."), "\\.");
        const std::string movedTo = std::regex_replace(dotted, std::regex("/([^/]+)$"), "/\\.foreign-$1");
        EXPECT_TRUE(std::regex_search(
            logs, std::regex(dotted + " is not root's own( folder)?: moved aside to " + movedTo + "\\.[0-9a-f]{16}, never used")))
            << logs;
    }
};

// Where anyone may make entries in the volume's root, four processes of a
// user keep a folder at the name of one of the run's own folders, each
// removing his own a moment after he made it, whereupon the others are at
// the name again.  Each rests a little between his tries: the run's
// renames wait 20 ms under the tracer, in which the users are at the name
// many times over, while users who never rest hold the volume root's lock
// so often that, on a loaded machine, the run crawls.
TEST_P(FolderNameRace, EveryRunCompletes)
{
    const std::string entry = GetParam().entry;
    expectEveryRunCompletes(entry, 1, true, 4, [&](int volume) {
        if (mkdirat(volume, entry.c_str(), 0755) != 0) {
            usleep(100);
            return false;
        }
        usleep(50);
        (void)unlinkat(volume, entry.c_str(), AT_REMOVEDIR);
        usleep(200);
        return true;
    });
}

// The user's folder stands at the name when the run starts, and each time
// the run has renamed an entry to or from the name he makes one there at
// once (the run waits 20 ms after each rename): whatever the run took out
// of his way, the name is never free for him between its move and the
// run's own folder.
TEST_P(FolderNameRace, TheNameIsNeverFreeAfterTheRunsMove)
{
    const std::string entry = GetParam().entry;
    const std::string quoted = "\"" + entry + "\"";
    expectEveryRunCompletes(entry, 1, true, 0, nullptr, [&](int volume, const std::string &call) {
        if (call.empty() || (call.starts_with("rename") && call.find(quoted) != std::string::npos)) {
            return mkdirat(volume, entry.c_str(), 0755) == 0;
        }
        return false;
    });
}

INSTANTIATE_TEST_SUITE_P(
    AtTheFixedNames, FolderNameRace,
    ::testing::Values(FolderRace{"BackupFolder", "velmb@ckup"}, FolderRace{"StagingFolder", "velmst@ging"},
                      FolderRace{"SetAsideFolder", "velmpr@vious"}),
    [](const ::testing::TestParamInfo<FolderRace> &info) { return std::string(info.param.name); });

// A user's folder at the other form of the staged archive, which the commit
// moves out of the way, is gone by the time the commit moves it: the user
// removes it whenever the run has found it there (at least once in each
// run, besides the folder he made before it), and makes it again once the
// run has looked on or tried to move it.  The commit takes the name as
// free.
TEST_F(FolderNameRace, AFolderGoneWhenTheCommitMovesItFailsNoCommit)
{
    const std::string entry = "VelmUpgrade.tar.gz";
    const std::regex found(R"(^newfstatat\(\d+</volume1>, "VelmUpgrade\.tar\.gz", \{st_mode=S_IFDIR.* = 0)");
    const std::regex moved(R"(^rename\w*\(\d+</volume1>, "VelmUpgrade\.tar\.gz", )");
    expectEveryRunCompletes(entry, 2, false, 0, nullptr, [&](int volume, const std::string &call) {
        if (call.empty()) {
            return mkdirat(volume, entry.c_str(), 0755) == 0 || errno == EEXIST;   // his folder, before the run
        }
        if (std::regex_search(call, found)) {
            return unlinkat(volume, entry.c_str(), AT_REMOVEDIR) == 0;
        }
        if (call.find(entry) == std::string::npos || std::regex_search(call, moved)) {
            (void)mkdirat(volume, entry.c_str(), 0755);
        }
        return false;
    });
}

}  // namespace
