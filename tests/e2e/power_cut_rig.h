// The appliance of the tests of an update cut off as at a power cut (the
// power-cut and crash-state tests): the installed system, the patch laid out
// on a volume that lies on a disk, the run's outside programs wrapped, and
// what the next run must leave.
#pragma once

#include "staged_update.h"

#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr char kPatchOnVolume[] = "/volume1/upd@te";
constexpr char kVolumeDisk[] = "datadisk1";
// The test build's test point program (UPDATER_TEST_POINT_PROGRAM).
constexpr char kPointProgram[] = "/usr/local/sbin/test-point";
// Where the wrapped outside programs are moved to.
constexpr char kRealTools[] = "/usr/libexec/unwrapped";

// The program of the patch on the volume.
inline std::string patchProgram()
{
    return std::string(kPatchOnVolume) + "/updater";
}

// The installed system of the power-cut appliances without boot partition
// 2 and the volume: the system at 7400, its factory and system partitions
// and the test build of the program.
void cutSystem(Appliance &a)
{
    e2e::installedSystem7400(a);
    a.cksumTool();
    a.fakeTool(kDump);
    a.disk("velmboot1", 1024, {{"EFI/boot/grub.conf", "factory grub"}, {"zImage", "factory kernel"}});
    a.disk("sata1p1", 2048, {{"etc.defaults/VERSION", "buildnumber=\"7400\"\n"}});
    a.install(UPDATER_BINARY, "/opt/updater");
}

// The patch p unpacked in the update directory on the volume, with a
// checksum file that lists its images, VERSION and system archive; synced,
// as a patch that was there well before the power went.
void layOutOnVolume(Appliance &a, const Patch &p)
{
    const std::string dir = kPatchOnVolume;
    a.remove(dir);
    Files listed = p.images();
    listed["VERSION"] = patchVersion(p.build);
    for (const auto &[name, content] : listed) {
        a.writeFile(dir + "/" + name, content);
    }
    a.writeFile(dir + "/packages/" + p.package(), p.packageText());
    a.writeFile("/tmp/archive.txt", p.archive());
    RunResult packed = a.run({"/bin/sh", "-c", "xz -c /tmp/archive.txt > " + dir + "/hda1.tgz"});
    if (packed.status != 0) {
        throw std::runtime_error("packing the system archive failed: " + packed.err);
    }
    listed["hda1.tgz"] = a.readFile(dir + "/hda1.tgz");
    a.writeFile(dir + "/checksum.velm", checksumFile(listed));
    a.symlink("/opt/updater", dir + "/updater");
    int volume = open(a.host(kVolume).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = volume >= 0 && syncfs(volume) == 0;
    if (volume >= 0) {
        close(volume);
    }
    if (!synced) {
        throw std::runtime_error("cannot sync the volume");
    }
}

// Wraps the outside programs of a run (those that write or mount, the
// filesystem checker, the checksum tool and the system dump) in shell
// scripts: script(label, work) gives the body of each, where label is the
// program's name and work the shell command that does what the program
// does.
void wrapOutsidePrograms(Appliance &a, const std::function<std::string(const std::string &, const std::string &)> &script)
{
    for (const std::string &tool : kOutsidePrograms) {
        const std::string path = outsideProgramPath(tool);
        const std::string real = std::string(kRealTools) + "/" + tool;
        a.install(a.host(path), real);
        a.fakeToolScript(path, script(tool, "exec " + real + " \"$@\""));
    }
    a.fakeToolScript(kDump, script("velm_system_dump", "exit 0"));
}

// A copy of the disks in another appliance, as after the restart that
// follows a power cut: the run synced its record of the run in progress on
// the root filesystem before it made its backup folder, and removed it only
// once that folder was gone, so wherever the volume holds the folder the
// root filesystem holds the record.
void carryRunRecord(Appliance &b)
{
    if (b.exists(std::string(kVolume) + "/velmb@ckup")) {
        recordRunIn(b, kVolume);
    }
}

// The next run completed the update: boot partition 2 with the new images
// and their checksum file, the staged update whole, no folder of a run
// left; `state` says what the run started from.
void expectCompleted(const Appliance &b, const RunResult &next, const Patch &p, const std::string &state)
{
    const std::string log = allLines(next.syslog);
    EXPECT_EQ(next.status, 0) << state << "\n" << log;
    EXPECT_EQ(progressText(b), "R:0:") << state;
    EXPECT_EQ(b.diskFiles("velmboot2"), bootOfPatch(p.images())) << state << "\n" << log;
    EXPECT_TRUE(stagedUpdateIs(stagedUpdate(b), p))
        << ::testing::PrintToString(stagedUpdate(b)) << "\n" << state << "\n" << log;
    for (const char *own : {"velmb@ckup", "velmst@ging", "velmpr@vious"}) {
        EXPECT_FALSE(b.exists(std::string(kVolume) + "/" + own)) << own << "\n" << state;
    }
}

}  // namespace
