// The tree copy from one ext4 filesystem to another, each on a loop device,
// against `cp -a` of the same tree followed by `sync -f`:
// QARNCFileCopyTreeAt followed by the one syncfs that its caller makes once
// the staging is written.  Three trees: a package-like one (330 files of
// mixed sizes in 30 folders, with a few links, about 100 MB), 100,000 small
// files in 100 folders, and one file of 2 GiB; the first two also as the
// tree of a user (uid 1000), whose entries the copy opens with his rights.
// Both copy from the same warm source to the same destination filesystem,
// in rounds that alternate which goes first; each round's ratio (tree copy
// over cp) is taken and their median is the result.  The images are
// mounted only in the bench's private mount namespace, their loop devices
// go with the mounts (autoclear), the image files with the bench.  Needs
// root; not run by CI:
//   build/release/tests/core_bench --benchmark_filter=CopyTree
#include "qarnc.h"
#include "bench_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Runs argv (found on PATH) with its output discarded; true when it exits 0.
bool copyTreeBenchRun(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The trees the bench copies.
enum class CopyTreeBenchTree { Packages = 0, SmallFiles = 1, OneBigFile = 2 };

struct CopyTreeBenchSetup {
    CopyTreeBenchTree kind;
    uid_t owner;
    BenchFolder folder{"copytreebench"};
    std::string base = folder.path(), src, dst, error;
    int srcFd = -1, dstFd = -1;
    long long bytes = 0;
    int files = 0, folders = 0;

    CopyTreeBenchSetup(CopyTreeBenchTree k, uid_t uid) : kind(k), owner(uid)
    {
        if (base.empty()) {
            error = "mkdtemp failed";
            return;
        }
        src = base + "/src";
        dst = base + "/dst";
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = "a private mount namespace needs root";
            return;
        }
        // The package tree's images as they always were; the larger trees
        // need more room and inodes, written out at once so that no lazy
        // initialisation writes while the rounds are timed.
        std::vector<std::string> mkfs = {"mkfs.ext4", "-q", "-F"};
        const char *size = "512M";
        if (kind == CopyTreeBenchTree::SmallFiles) {
            size = "3G";
            mkfs.insert(mkfs.end(), {"-N", "262144", "-E", "lazy_itable_init=0,lazy_journal_init=0"});
        } else if (kind == CopyTreeBenchTree::OneBigFile) {
            size = "5G";
            mkfs.insert(mkfs.end(), {"-E", "lazy_itable_init=0,lazy_journal_init=0"});
        }
        for (const std::string &fs : {src, dst}) {
            const std::string image = fs + ".img";
            std::vector<std::string> make = mkfs;
            make.push_back(image);
            if (mkdir(fs.c_str(), 0755) != 0 || !copyTreeBenchRun({"truncate", "-s", size, image}) ||
                !copyTreeBenchRun(make) || !copyTreeBenchRun({"mount", "-t", "ext4", "-o", "loop", image, fs})) {
                error = "cannot make and mount the ext4 image " + image;
                return;
            }
        }
        srcFd = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dstFd = open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool made = srcFd >= 0 && dstFd >= 0 && mkdirat(srcFd, "pkg", 0755) == 0;
        made = made && (kind == CopyTreeBenchTree::Packages     ? makePackages()
                        : kind == CopyTreeBenchTree::SmallFiles ? makeSmallFiles()
                                                                : makeBigFile());
        made = made && (owner == 0 || copyTreeBenchRun({"chown", "-R", "-h", std::to_string(owner) + ":" +
                                                                                 std::to_string(owner), src + "/pkg"}));
        if (!made || syncfs(srcFd) != 0) {
            error = "cannot write the tree under " + src;
            return;
        }
        // The copy is checked once against cp's, outside the timing.
        if (QARNCFileCopyTreeAt(srcFd, "pkg", dstFd, "lib") != 0 || !copyTreeBenchRun({"cp", "-a", src + "/pkg", dst + "/cp"}) ||
            !copyTreeBenchRun({"diff", "-r", "--no-dereference", dst + "/cp", dst + "/lib"})) {
            error = "the tree copy differs from cp's";
            return;
        }
        clearDestination();
    }

    ~CopyTreeBenchSetup()
    {
        if (srcFd >= 0) {
            close(srcFd);
        }
        if (dstFd >= 0) {
            close(dstFd);
        }
        if (!base.empty()) {
            umount2(src.c_str(), MNT_DETACH);
            umount2(dst.c_str(), MNT_DETACH);
        }
    }

    // Writes the file name (below the source's root) of `size` random bytes.
    bool writeFile(const std::string &name, size_t size, mode_t mode, std::mt19937_64 &gen)
    {
        static std::vector<uint64_t> piece(1 << 16);
        int fd = openat(srcFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        bool ok = fd >= 0;
        for (size_t done = 0; ok && done < size;) {
            size_t n = std::min(size - done, piece.size() * sizeof(uint64_t));
            for (size_t i = 0; i < (n + sizeof(uint64_t) - 1) / sizeof(uint64_t); ++i) {
                piece[i] = gen();
            }
            ok = write(fd, piece.data(), n) == static_cast<ssize_t>(n);
            done += n;
        }
        ok = fd >= 0 && close(fd) == 0 && ok;
        bytes += static_cast<long long>(size);
        ++files;
        return ok;
    }

    // 6 folders of 4 each; 4 files of 12 MiB, 16 of 2 MiB, 60 of 256 KiB and
    // 250 small ones, spread over the folders, a tenth of them programs;
    // ten links.
    bool makePackages()
    {
        std::vector<std::string> dirs;
        bool ok = true;
        for (int i = 0; ok && i < 6; ++i) {
            std::string d = "pkg/d" + std::to_string(i);
            ok = mkdirat(srcFd, d.c_str(), 0755) == 0;
            dirs.push_back(d);
            for (int j = 0; ok && j < 4; ++j) {
                dirs.push_back(d + "/s" + std::to_string(j));
                ok = mkdirat(srcFd, dirs.back().c_str(), 0755) == 0;
            }
        }
        folders = static_cast<int>(dirs.size());
        std::vector<size_t> sizes;
        sizes.insert(sizes.end(), 4, 12u << 20);
        sizes.insert(sizes.end(), 16, 2u << 20);
        sizes.insert(sizes.end(), 60, 256u << 10);
        std::mt19937_64 gen(11);
        for (int i = 0; i < 250; ++i) {
            sizes.push_back(100 + gen() % (16 << 10));
        }
        for (size_t i = 0; ok && i < sizes.size(); ++i) {
            ok = writeFile(dirs[i % dirs.size()] + "/f" + std::to_string(i), sizes[i], i % 10 == 0 ? 0755 : 0644, gen);
        }
        for (int i = 0; ok && i < 10; ++i) {
            std::string name = dirs[static_cast<size_t>(i) * 3] + "/link" + std::to_string(i);
            ok = symlinkat(("f" + std::to_string(i)).c_str(), srcFd, name.c_str()) == 0;
        }
        return ok;
    }

    // 100 folders of 1,000 files of 100 bytes to 4 KiB.
    bool makeSmallFiles()
    {
        std::mt19937_64 gen(12);
        bool ok = true;
        for (int i = 0; ok && i < 100; ++i) {
            const std::string d = "pkg/d" + std::to_string(i);
            ok = mkdirat(srcFd, d.c_str(), 0755) == 0;
            ++folders;
            for (int j = 0; ok && j < 1000; ++j) {
                ok = writeFile(d + "/f" + std::to_string(j), 100 + gen() % 3997, 0644, gen);
            }
        }
        return ok;
    }

    bool makeBigFile()
    {
        std::mt19937_64 gen(13);
        return writeFile("pkg/big", size_t{2} << 30, 0644, gen);
    }

    // Both copies go, and what their removal wrote reaches the disk, so
    // that a round's sync finds only its own work.
    bool clearDestination() const
    {
        return QARNCFileRemoveTreeAt(dstFd, "lib") == 0 && QARNCFileRemoveTreeAt(dstFd, "cp") == 0 &&
               syncfs(dstFd) == 0;
    }

    bool cpRound() const
    {
        return copyTreeBenchRun({"cp", "-a", src + "/pkg", dst + "/cp"}) && copyTreeBenchRun({"sync", "-f", dst});
    }

    bool copyTreeRound() const { return QARNCFileCopyTreeAt(srcFd, "pkg", dstFd, "lib") == 0 && syncfs(dstFd) == 0; }
};

double copyTreeBenchMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t half = v.size() / 2;
    return v.size() % 2 == 1 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// One round per iteration; the counters are the medians over the rounds.
void BM_CopyTreeAgainstCpAndSync(benchmark::State &state)
{
    CopyTreeBenchSetup setup(static_cast<CopyTreeBenchTree>(state.range(0)), static_cast<uid_t>(state.range(1)));
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> cp, tree, ratios;
    bool treeFirst = false;
    for (auto _ : state) {
        double cpTime = 0, treeTime = 0;
        bool ok = true;
        for (int side = 0; ok && side < 2; ++side) {
            bool isTree = (side == 0) == treeFirst;
            auto t0 = Clock::now();
            ok = isTree ? setup.copyTreeRound() : setup.cpRound();
            double s = std::chrono::duration<double>(Clock::now() - t0).count();
            (isTree ? treeTime : cpTime) = s;
        }
        if (!ok || !setup.clearDestination()) {
            state.SkipWithError("a round failed");
            return;
        }
        cp.push_back(cpTime);
        tree.push_back(treeTime);
        ratios.push_back(treeTime / cpTime);
        fprintf(stderr, "round %2zu (%s first): cp -a + sync -f %.3f s, tree copy + syncfs %.3f s, ratio %.3f\n",
                ratios.size(), treeFirst ? "tree copy" : "cp", cpTime, treeTime, ratios.back());
        treeFirst = !treeFirst;
    }
    state.counters["cp_sync_s"] = copyTreeBenchMedian(cp);
    state.counters["copytree_syncfs_s"] = copyTreeBenchMedian(tree);
    state.counters["ratio_median"] = copyTreeBenchMedian(ratios);
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["files"] = setup.files;
    state.counters["folders"] = setup.folders;
    state.counters["MiB"] = static_cast<double>(setup.bytes) / (1 << 20);
}

// Tree (0 packages, 1 small files, 2 one big file) and the tree's owner.
BENCHMARK(BM_CopyTreeAgainstCpAndSync)
    ->ArgNames({"tree", "uid"})
    ->Args({0, 0})
    ->Args({0, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21);
BENCHMARK(BM_CopyTreeAgainstCpAndSync)
    ->ArgNames({"tree", "uid"})
    ->Args({1, 0})
    ->Args({1, 1000})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);

}  // namespace
