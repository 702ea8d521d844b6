// The tree copy of a package-like tree (330 files of mixed sizes in 30
// folders, with a few links, about 100 MB) from one ext4 filesystem to
// another, each on a loop device, against `cp -a` of the same tree followed
// by `sync -f`: QARNCFileCopyTreeAt followed by the one syncfs that its
// caller makes once the staging is written.  Both copy from the same warm
// source to the same destination filesystem, in rounds that alternate
// which goes first; each round's ratio (tree copy over cp) is taken and
// their median is the result (goal: at most 1.1).  The images are mounted
// only in the bench's private mount namespace, their loop devices go with
// the mounts (autoclear), the image files with the bench.  Needs root; not
// run by CI:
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

struct CopyTreeBenchSetup {
    BenchFolder folder{"copytreebench"};
    std::string base = folder.path(), src, dst, error;
    int srcFd = -1, dstFd = -1;
    long long bytes = 0;
    int files = 0, folders = 0;

    CopyTreeBenchSetup()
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
        for (const std::string &fs : {src, dst}) {
            const std::string image = fs + ".img";
            if (mkdir(fs.c_str(), 0755) != 0 || !copyTreeBenchRun({"truncate", "-s", "512M", image}) ||
                !copyTreeBenchRun({"mkfs.ext4", "-q", "-F", image}) ||
                !copyTreeBenchRun({"mount", "-t", "ext4", "-o", "loop", image, fs})) {
                error = "cannot make and mount the ext4 image " + image;
                return;
            }
        }
        srcFd = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dstFd = open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (srcFd < 0 || dstFd < 0 || !makeTree()) {
            error = "cannot write the package tree under " + src;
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

    // 6 folders of 4 each; 4 files of 12 MiB, 16 of 2 MiB, 60 of 256 KiB and
    // 250 small ones, spread over the folders, a tenth of them programs;
    // ten links.
    bool makeTree()
    {
        std::vector<std::string> dirs;
        bool ok = mkdirat(srcFd, "pkg", 0755) == 0;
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
        std::vector<uint64_t> piece(1 << 16);
        for (size_t i = 0; ok && i < sizes.size(); ++i) {
            std::string name = dirs[i % dirs.size()] + "/f" + std::to_string(i);
            int fd = openat(srcFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, i % 10 == 0 ? 0755 : 0644);
            ok = fd >= 0;
            for (size_t done = 0; ok && done < sizes[i];) {
                for (uint64_t &v : piece) {
                    v = gen();
                }
                size_t n = std::min(sizes[i] - done, piece.size() * sizeof(uint64_t));
                ok = write(fd, piece.data(), n) == static_cast<ssize_t>(n);
                done += n;
            }
            ok = fd >= 0 && close(fd) == 0 && ok;
            bytes += static_cast<long long>(sizes[i]);
            ++files;
        }
        for (int i = 0; ok && i < 10; ++i) {
            std::string name = dirs[static_cast<size_t>(i) * 3] + "/link" + std::to_string(i);
            ok = symlinkat(("f" + std::to_string(i)).c_str(), srcFd, name.c_str()) == 0;
        }
        return ok && syncfs(srcFd) == 0;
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
    static CopyTreeBenchSetup setup;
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

BENCHMARK(BM_CopyTreeAgainstCpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);

}  // namespace
