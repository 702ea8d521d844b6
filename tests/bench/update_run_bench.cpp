// Benchmark of a whole update in the sandbox appliance against its floor:
// the same machine decompressing the same system archive to the volume with
// xz, copying the same boot images to boot partition 2, computing the
// checksum of the same bytes and syncing the volume once (syncfs, as the
// run does before its commit counts).  It runs the test build of the
// program: the shipped program's libraries with the run's fixed waits (the
// settle before the verification, the decompression poll) shortened to 1 ms
// per second.
//
// Floor and update alternate, and each update is set against the floor
// just before it: on a machine whose speed drifts (other work, a cache
// warming), the pair shares the moment, and the median of the pairs'
// ratios stands for the run's cost beyond its floor.  With "shipped" it
// runs the shipped program with its real waits, and the floor then
// includes the 5-second settle of one verification pass: what the run
// waits beyond that (a decompression's end noticed late) shows in the
// ratio.
//
//   update_run_bench [archive MB] [rounds] [shipped]   (default 300, 3; rounds >= 3)
#include "installed_system.h"
#include "sandbox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using e2e::kUnique;
constexpr const char *kDir = e2e::kPatchDir;


void check(const sandbox::RunResult &r, const char *what)
{
    if (r.status != 0) {
        throw std::runtime_error(std::string(what) + " failed (" + std::to_string(r.status) + "): " + r.err);
    }
}

double seconds(const std::function<void()> &fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        const long mb = argc > 1 ? std::atol(argv[1]) : 300;
        const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
        const bool shipped = argc > 3 && std::string(argv[3]) == "shipped";
        if (mb <= 0 || rounds < 3) {
            throw std::runtime_error("usage: update_run_bench [archive MB] [rounds, at least 3]");
        }
        sandbox::Appliance a;
        e2e::installedSystem7400(a);
        a.cksumTool();
        a.fakeTool("/usr/velm/sbin/velm_system_dump");
        a.disk("velmboot2", 64 * 1024, {{"zImage", "old kernel"}, {"rd.gz", "old ramdisk"}, {"grub_cksum.velm", "old"}});
        a.disk("velmboot1", 1024);
        a.disk("sata1p1", 8 * 1024, {{"etc.defaults/VERSION", "buildnumber=\"7400\"\n"}});
        a.volume("/volume1", (2 * mb + 128) * 1024);
        a.install(shipped ? UPDATER_SHIPPED_BINARY : UPDATER_BINARY, "/opt/updater");
        a.symlink("/opt/updater", std::string(kDir) + "/updater");   // kept out of the recovery patch

        // Boot images and the system archive: text that xz compresses
        // about as much as a system image.
        printf("preparing a %ld MB system archive...\n", mb);
        fflush(stdout);
        check(a.run({"/bin/sh", "-c",
                     "head -c 4M /dev/urandom > /upd@te/zImage && head -c 12M /dev/urandom > /upd@te/rd.gz && "
                     "echo grub-checksum-7500 > /upd@te/grub_cksum.velm && "
                     "head -c " + std::to_string(mb * 3 / 4) + "M /dev/urandom | base64 -w 76 | "
                     "xz -0 -T3 > /upd@te/hda1.tgz"},
                    "/", 600),
              "preparing the patch");
        const long kb = mb * 1024;
        a.keyValueFile(std::string(kDir) + "/VERSION",
                       {{"unique", kUnique}, {"majorversion", "7"}, {"minorversion", "2"}, {"buildphase", "0"},
                        {"productversion", "7.2"}, {"buildnumber", "7500"}, {"extractsize", std::to_string(kb)},
                        {"packageextractsize", "8"}, {"indexdbextractsize", "8"},
                        {"velmhdpackimgextractsize", "8"}});
        std::string checksums;
        for (const char *name : {"VERSION", "zImage", "rd.gz", "grub_cksum.velm"}) {
            checksums += sandbox::checksumLine(name, a.readFile(std::string(kDir) + "/" + name));
        }
        a.writeFile(std::string(kDir) + "/checksum.velm", checksums);
        a.makeDir("/mnt/boot2");

        const std::string floorCommand =
            "xz -dc /upd@te/hda1.tgz > /volume1/floor.tar && "
            "mount /dev/velmboot2 /mnt/boot2 && cp -f /upd@te/zImage /upd@te/rd.gz /upd@te/grub_cksum.velm "
            "/mnt/boot2/ && umount /mnt/boot2 && /usr/bin/cksum.posix /volume1/floor.tar > /dev/null && "
            "sync -f /volume1 && rm -f /volume1/floor.tar" + std::string(shipped ? " && sleep 5" : "");
        auto floorRun = [&] { check(a.run({"/bin/sh", "-c", floorCommand}, "/", 600), "the floor"); };
        auto updateRun = [&] {
            sandbox::RunResult r = a.run({std::string(kDir) + "/updater", "-x", "-v", "/volume1"}, "/", 600);
            check(r, "the update");
        };
        std::vector<double> floors, updates, ratios;
        for (int i = 0; i < rounds; ++i) {
            floors.push_back(seconds(floorRun));
            updates.push_back(seconds(updateRun));
            ratios.push_back(updates.back() / floors.back());
            // The next update stages afresh, as this one did.
            a.remove("/volume1/VelmUpgrade.tar");
            a.remove("/volume1/checksum.velm");
        }
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const size_t half = sorted.size() / 2;
        const double median = sorted.size() % 2 == 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
        // The fixed waits as the test build shortens them: the 5-second
        // settle of one verification pass and the decompression polls (1 ms
        // each).
        printf(shipped ? "program: the shipped program, with its real waits (the floor includes the 5 s settle)\n"
                       : "program: the test build, whose waits last 1 ms per second\n");
        printf("archive: %ld MB decompressed\n", mb);
        printf("round  floor (xz -dc + boot images + cksum + syncfs)  whole update  ratio\n");
        for (int i = 0; i < rounds; ++i) {
            printf("%5d  %44.2f s  %10.2f s  %.3f\n", i + 1, floors[static_cast<size_t>(i)],
                   updates[static_cast<size_t>(i)], ratios[static_cast<size_t>(i)]);
        }
        printf("median ratio of update to floor: %.3f (goal: at most %s)\n", median,
               shipped ? "1.03" : "1.05 plus the shortened waits");
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
