// Directory verification against running the checksum tool directly over
// the same files.  The tool's time is what verification cannot avoid; what
// QARNCCksumCheckDir adds on top (parsing, path checks, samples, pipes) is
// its own overhead.
//
// The library runs "/usr/bin/cksum -o 3".  Where the system's cksum lacks
// "-o", the bench (as root) puts a stand-in over /usr/bin/cksum in a mount
// namespace of its own, which only this process sees and which ends with it;
// the stand-in execs the system's POSIX cksum.  Both sides run that same
// tool, once per file.  Not run by CI:
//   build/tests/core_bench --benchmark_filter=Cksum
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

constexpr const char kTool[] = "/usr/bin/cksum";

// Runs argv with its output on a pipe, reads the output, waits; the exit status.
int runTool(const std::vector<const char *> &argv, std::string *out = nullptr)
{
    int p[2];
    if (pipe(p) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    posix_spawn_file_actions_addclose(&fa, p[1]);
    pid_t pid;
    std::vector<char *> args;
    for (const char *a : argv) {
        args.push_back(const_cast<char *>(a));
    }
    args.push_back(nullptr);
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0) {
        if (out) {
            out->append(buf, static_cast<size_t>(n));
        }
    }
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool writeFile(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && ok;
}

struct Dataset {
    BenchFolder folder{"cksumbench"};
    std::string base = folder.path(), dir, posix;
    std::vector<std::string> files;
    long long bytes = 0;
    bool mounted = false;
    std::string error;

    Dataset()
    {
        if (base.empty()) {
            error = "mkdtemp failed";
            return;
        }
        dir = base + "/data";
        mkdir(dir.c_str(), 0755);
        if (!standIn()) {
            return;
        }
        // A few hundred megabytes: one large archive, boot-image sized files
        // and a tail of small ones, as an update directory has them.
        std::mt19937_64 gen(7);
        // Written in pieces, so that the bench process itself stays small (a
        // fork copies the parent's page tables; the installer is small too).
        auto add = [&](const std::string &name, size_t size) {
            int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                return false;
            }
            std::vector<uint64_t> piece(1 << 17);
            bool ok = true;
            for (size_t done = 0; ok && done < size;) {
                for (uint64_t &v : piece) {
                    v = gen();
                }
                size_t n = std::min(size - done, piece.size() * sizeof(uint64_t));
                ok = write(fd, piece.data(), n) == static_cast<ssize_t>(n);
                done += n;
            }
            files.push_back(name);
            bytes += static_cast<long long>(size);
            return close(fd) == 0 && ok;
        };
        bool ok = add("hda1.tgz", 192u << 20);
        for (int i = 0; i < 8; ++i) {
            ok = ok && add("image" + std::to_string(i), 12u << 20);
        }
        for (int i = 0; i < 40; ++i) {
            ok = ok && add("pkg" + std::to_string(i), 256u << 10);
        }
        for (int i = 0; i < 20; ++i) {
            ok = ok && add("small" + std::to_string(i), 100 + 37 * i);
        }
        if (!ok || !writeList()) {
            error = "cannot write the data set under " + base;
        }
    }

    ~Dataset()
    {
        if (mounted) {
            umount2(kTool, MNT_DETACH);
        }
    }

    // "cksum -o 3" as the library calls it: the system's tool if it takes
    // the option, else a stand-in in a private mount namespace.
    bool standIn()
    {
        posix = base + "/cksum.posix";
        std::string probe = base + "/probe";
        writeFile(probe, "x");
        if (runTool({kTool, "-o", "3", probe.c_str()}) == 0) {
            posix = kTool;
            return true;
        }
        std::string copy = "cp " + std::string(kTool) + " '" + posix + "'";
        std::string shim = base + "/cksum";
        if (system(copy.c_str()) != 0 ||
            !writeFile(shim,
                       "#!/bin/sh\n"
                       "[ \"$1\" = -o ] && [ \"$2\" = 3 ] || exit 1\n"
                       "shift 2\n"
                       "exec '" + posix + "' \"$@\"\n",
                       0755)) {
            error = "cannot make the stand-in tool";
            return false;
        }
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(shim.c_str(), kTool, nullptr, MS_BIND, nullptr) != 0) {
            error = "the stand-in tool needs root (a private mount namespace)";
            return false;
        }
        mounted = true;
        return runTool({kTool, "-o", "3", probe.c_str()}) == 0;
    }

    bool writeList()
    {
        std::string list;
        int64_t sizes = 0, positions = 0, sums = 0;
        for (const std::string &name : files) {
            std::string path = dir + "/" + name, out;
            if (runTool({posix.c_str(), path.c_str()}, &out) != 0) {
                return false;
            }
            unsigned long crc = 0;
            long long size = 0;
            sscanf(out.c_str(), "%lu %lld", &crc, &size);
            int64_t pos = -1, sum = 0, sampled = 0;
            if (QARNCCksumSample(path.c_str(), &pos, &sum, &sampled) != 0) {
                return false;
            }
            list += std::to_string(crc) + " " + std::to_string(size) + " " + name + " " +
                    std::to_string(pos + sampled) + " " + std::to_string(sum) + "\n";
            sizes += sampled;
            positions += pos + sampled;
            sums += sum;
        }
        list += "# Velmcksum " + std::to_string(sizes) + " " + std::to_string(positions) + " " +
                std::to_string(sums) + "\n";
        return writeFile(dir + "/checksum.velm", list);
    }

    bool toolOverAll() const
    {
        for (const std::string &name : files) {
            std::string path = dir + "/" + name;
            if (runTool({kTool, "-o", "3", path.c_str()}) != 0) {
                return false;
            }
        }
        return true;
    }
};

Dataset &dataset()
{
    static Dataset d;
    return d;
}

bool ready(benchmark::State &state)
{
    Dataset &d = dataset();
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return false;
    }
    return true;
}

// Times one pass over the data set per iteration.
template <typename Pass>
void timePasses(benchmark::State &state, Pass pass)
{
    if (!ready(state)) {
        return;
    }
    for (auto _ : state) {
        if (!pass()) {
            state.SkipWithError("a pass failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * dataset().bytes);
}

void BM_CksumCheckDir(benchmark::State &state)
{
    timePasses(state, [] { return QARNCCksumCheckDir(dataset().dir.c_str()) == 0; });
}

void BM_CksumToolDirect(benchmark::State &state)
{
    timePasses(state, [] { return dataset().toolOverAll(); });
}

// Both, alternating within each iteration so that both see the same cache and
// machine load; the counters give the library's overhead over the tool.
void BM_CksumOverhead(benchmark::State &state)
{
    if (!ready(state)) {
        return;
    }
    Dataset &d = dataset();
    using Clock = std::chrono::steady_clock;
    double lib = 0, tool = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = d.toolOverAll();
        auto t1 = Clock::now();
        ok = ok && QARNCCksumCheckDir(d.dir.c_str()) == 0;
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("a run failed");
            return;
        }
        tool += std::chrono::duration<double>(t1 - t0).count();
        lib += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["tool_s"] = tool / state.iterations();
    state.counters["checkdir_s"] = lib / state.iterations();
    state.counters["overhead_pct"] = 100.0 * (lib - tool) / tool;
    state.counters["files"] = static_cast<double>(d.files.size());
    state.counters["MiB"] = static_cast<double>(d.bytes) / (1 << 20);
}

BENCHMARK(BM_CksumToolDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CksumCheckDir)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CksumOverhead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
