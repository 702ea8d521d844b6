// The appliance of one whole update for the end-to-end tests of the update
// run: a system at 7400 with its boot, factory and root partitions and a
// volume, and a patch of 7500; with the helpers that read what a run left.
#pragma once

#include "installed_system.h"
#include "patch_paths.h"
#include "rig_script.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using e2e::kPatchDir;
using e2e::kUnique;
using e2e::rigScript;

using sandbox::allLines;
using sandbox::Appliance;
using sandbox::hasLine;
using sandbox::RunResult;
using Files = std::map<std::string, std::string>;

constexpr char kVolume[] = "/volume1";
constexpr char kDump[] = "/usr/velm/sbin/velm_system_dump";
constexpr char kLogFile[] = "/var/log/velmupdate.log";
constexpr char kDone[] = "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

std::string checksumFile(const Files &files)
{
    std::string text;
    for (const auto &[name, content] : files) {
        text += sandbox::checksumLine(name, content);
    }
    return text;
}

// Files by size and CRC: what a failed comparison of large images prints.
inline Files digests(const Files &files)
{
    Files out;
    for (const auto &[name, content] : files) {
        out[name] = std::to_string(content.size()) + " " + std::to_string(sandbox::posixCksum(content));
    }
    return out;
}

// The files under an appliance directory, by path relative to it.
Files treeOf(const Appliance &a, const std::string &dir)
{
    Files files;
    namespace fs = std::filesystem;
    const std::string host = a.host(dir);
    if (!fs::is_directory(host)) {
        return files;
    }
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(host)) {
        if (e.is_regular_file()) {
            std::string rel = fs::relative(e.path(), host).string();
            if (!rel.starts_with("lost+found")) {
                files[rel] = a.readFile(dir + "/" + rel);
            }
        }
    }
    return files;
}

std::string lastLine(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && t.back() == '\n') {
        t.pop_back();
    }
    size_t nl = t.rfind('\n');
    std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
    // The update log stamps each line; the message follows the stamp.
    return line;
}

bool endsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string progress(char letter, int value)
{
    return std::string(1, letter) + ":" + std::to_string(value) + ":";
}

// The progress file is rewritten in place, never truncated: a shorter text
// leaves blanks behind it.
std::string progressText(const Appliance &a)
{
    std::string t = a.readFile("/tmp/update.progress");
    while (!t.empty() && t.back() == ' ') {
        t.pop_back();
    }
    return t;
}

// Shell lines that wait (at most ten seconds) until the file exists.
inline std::string shellWaitFor(const std::string &file)
{
    return "i=0; while [ ! -e " + file + " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
}

// How many of the lines match the pattern.
inline int countLines(const std::vector<std::string> &lines, const std::string &pattern)
{
    int n = 0;
    for (const std::string &line : lines) {
        n += hasLine({line}, pattern);
    }
    return n;
}

// The record of the run in progress that a run which made its backup folder
// on `volume` leaves on the root filesystem: a dead run laid out by hand, or
// a copy of its disks in another appliance, names its volume as the killed
// run did.
inline void recordRunIn(Appliance &a, const std::string &volume)
{
    struct stat st;
    struct statfs fs;
    if (stat(a.host(volume).c_str(), &st) != 0 || statfs(a.host(volume).c_str(), &fs) != 0) {
        throw std::runtime_error("no volume " + volume);
    }
    unsigned long long fsid = 0;
    memcpy(&fsid, &fs.f_fsid, sizeof(fsid));
    a.writeFile("/var/lib/updater/run.record", "volume " + std::to_string(st.st_dev) + " " +
                                                   std::to_string(st.st_ino) + " " + std::to_string(fsid) + " " +
                                                   volume + "\n", 0600);
}

// The outside programs of a run that the fault and power-cut rigs wrap:
// those that write or mount, the filesystem checker and the checksum tool.
const std::vector<std::string> kOutsidePrograms = {"cp",    "rm", "mkdir", "mv",    "mount",
                                                   "umount", "xz", "sync",  "cksum", "e2fsck"};
// Where one of them lies: the filesystem checker in sbin.
inline std::string outsideProgramPath(const std::string &name)
{
    return (name == "e2fsck" ? "/usr/sbin/" : "/usr/bin/") + name;
}

// The images a good patch brings, and those on the boot partition before.
const Files kNewImages = {
    {"zImage", "kernel 7500 image data"},
    {"rd.gz", "ramdisk 7500 image data"},
    {"grub_cksum.velm", "grub checksum 7500"},
};
const Files kOldImages = {
    {"zImage", "kernel 7400 old image"},
    {"rd.gz", "ramdisk 7400 old image"},
    {"grub_cksum.velm", "grub checksum 7400"},
};

// Boot partition 2 after a completed update: the new images with exactly
// their lines, in the order of the boot file table.
inline Files newBootSet()
{
    Files want = kNewImages;
    want["checksum.velm"] = sandbox::checksumLine("zImage", kNewImages.at("zImage")) +
                            sandbox::checksumLine("rd.gz", kNewImages.at("rd.gz")) +
                            sandbox::checksumLine("grub_cksum.velm", kNewImages.at("grub_cksum.velm"));
    return want;
}

// The VERSION file of a patch of the given build for the installed system.
inline std::string patchVersion(int build)
{
    return "unique=\"" + std::string(kUnique) +
           "\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
           "productversion=\"7.2\"\nbuildnumber=\"" + std::to_string(build) + "\"\nextractsize=\"64\"\n"
           "packageextractsize=\"8\"\nindexdbextractsize=\"8\"\nvelmhdpackimgextractsize=\"8\"\n";
}

// The appliance of one update: a system at 7400, boot partition 2 (of
// bootKB) with the old images and their checksum file, a factory and a root
// partition, the volume, and the patch of 7500 (written by layOutPatch, or by
// the first update()).
struct Rig {
    explicit Rig(const Files &oldImages = kOldImages, long long bootKB = 2048)
    {
        e2e::installedSystem7400(a);
        a.cksumTool();
        a.fakeTool(kDump);
        Files boot = oldImages;
        boot["checksum.velm"] = checksumFile(oldImages);
        a.disk("velmboot2", bootKB, boot);
        a.disk("velmboot1", 1024, {{"EFI/boot/grub.conf", "factory grub"}, {"zImage", "factory kernel"}});
        a.disk("sata1p1", 2048, {{"etc.defaults/VERSION", "buildnumber=\"7400\"\n"}});
        a.volume(kVolume, 16 * 1024);
        // The program itself stays out of the recovery patch's copy as a
        // link: the listing takes regular files only.  It is the test build,
        // whose waits are short.
        a.install(UPDATER_BINARY, "/opt/updater");
        patch_ = kNewImages;
        version_ = patchVersion(7500);
        patch_["VERSION"] = version_;
        a.writeFile(std::string(kPatchDir) + "/packages/App.spk", "app package");
        systemArchive("system archive 7500\n");
    }

    // The system archive: xz data of `text`.
    void systemArchive(const std::string &text)
    {
        a.writeFile("/tmp/archive.txt", text);
        RunResult r = a.run({"/bin/sh", "-c", "xz -c /tmp/archive.txt > /upd@te/hda1.tgz && rm /tmp/archive.txt"});
        if (r.status != 0) {
            throw std::runtime_error("packing the system archive failed: " + r.err);
        }
    }

    // Writes the patch files and a checksum file with one line per file,
    // the system archive's among them (those named in `unlisted` get none).
    void layOutPatch(const std::vector<std::string> &unlisted = {})
    {
        if (!a.exists(std::string(kPatchDir) + "/updater")) {
            a.symlink("/opt/updater", std::string(kPatchDir) + "/updater");
        }
        Files listed;
        const std::string archive = std::string(kPatchDir) + "/hda1.tgz";
        if (a.exists(archive) && std::find(unlisted.begin(), unlisted.end(), "hda1.tgz") == unlisted.end()) {
            listed["hda1.tgz"] = a.readFile(archive);
        }
        for (const auto &[name, content] : patch_) {
            a.writeFile(std::string(kPatchDir) + "/" + name, content, name.ends_with(".sh") ? 0755 : 0644);
            bool skip = false;
            for (const std::string &u : unlisted) {
                skip = skip || u == name;
            }
            if (!skip) {
                listed[name] = content;
            }
        }
        a.writeFile(std::string(kPatchDir) + "/checksum.velm", checksumFile(listed));
    }

    // Runs the program of the patch with `options`, and with the variables
    // `environment` ("NAME=value") added to the run's environment.
    RunResult update(const std::vector<std::string> &options = {"-v", kVolume},
                     const std::vector<std::string> &environment = {})
    {
        if (!a.exists(std::string(kPatchDir) + "/checksum.velm")) {
            layOutPatch();
        }
        return updateFrom(kPatchDir, options, environment);
    }

    // The same with the program of the patch in the update directory dir.
    RunResult updateFrom(const std::string &dir, const std::vector<std::string> &options = {"-v", kVolume},
                         const std::vector<std::string> &environment = {})
    {
        bootBefore_ = bootFiles();
        std::vector<std::string> argv;
        if (!environment.empty()) {
            argv.push_back("/usr/bin/env");
            argv.insert(argv.end(), environment.begin(), environment.end());
        }
        argv.push_back(dir + "/updater");
        argv.insert(argv.end(), options.begin(), options.end());
        RunResult r = a.run(argv, "/");
        log_ = allLines(r.syslog);
        return r;
    }

    // The run inside a shell that first runs `before` (in the run's own
    // namespaces: a mount made there is the run's); standard output then
    // ends with "mounted=N", the mounts left on boot partition 2's mount
    // point.
    RunResult updateAfter(const std::string &before)
    {
        if (!a.exists(std::string(kPatchDir) + "/checksum.velm")) {
            layOutPatch();
        }
        bootBefore_ = bootFiles();
        RunResult r = a.run({"/bin/sh", "-c",
                             "before() {\n" + before + "\n}\nrun_program() { UPDATER_TEST_WAIT_MS=1 " + kPatchDir +
                                 "/updater -v " + kVolume + "; }\n" +
                                 rigScript("run_after.sh", {{"mount_point", "/tmp/bootmnt"}})});
        log_ = allLines(r.syslog);
        return r;
    }

    // The firmware vendor's flash kit in the patch, the flash tool with the
    // text `tool`, and the module with its tools.
    void flashKit(const std::string &tool)
    {
        a.fakeTool("/sbin/insmod");
        a.fakeTool("/sbin/rmmod");
        a.writeFile("/lib/modules/phy_alloc.ko", "module");
        a.kernelEntry("hardlockup_panic", "1");
        patch_["platform.ini"] = "[platform]\n";
        patch_["H2OFFT-Lx64"] = tool;
        layOutPatch();
        a.writeFile(std::string(kPatchDir) + "/H2OFFT-Lx64", tool, 0755);   // a program, unlike the rest of the patch
    }

    // The program at path sends sig to the run the nth time its arguments
    // match pattern (a shell case pattern), then waits a little, runs `work`
    // and notes that it finished; every other call only runs `work`.
    void stopDuring(const std::string &path, const std::string &pattern, const std::string &sig,
                    const std::string &work, int nth = 1)
    {
        stopper();
        a.fakeToolScript(path, "matches() { case \" $* \" in " + pattern + ") return 0 ;; esac; return 1; }\n"
                               "work() {\n" + work + "\n}\n" +
                                   rigScript("stop_during.sh", {{"nth", std::to_string(nth)},
                                                                {"stopper", kStopper},
                                                                {"sig", sig}}));
    }

    // The program that sends the signal given as its argument to the run.
    const char *stopper()
    {
        a.fakeToolScript(kStopper, rigScript("stop_updater.sh"));
        return kStopper;
    }

    static constexpr char kStopper[] = "/usr/local/sbin/stop-updater";
    // The program that the test build of the updater starts at its test
    // points (UPDATER_TEST_POINT_PROGRAM), with the point's name.
    static constexpr char kTestPoint[] = "/usr/local/sbin/test-point";

    Files bootFiles() const { return a.diskFiles("velmboot2"); }

    // Once the last run's programs have let go of the run lock.
    void waitForTheRunLock() { a.run({"/usr/bin/flock", "/run/updater/update.lock", "true"}, "/", 60); }

    std::string volumeFile(const std::string &name) const { return a.readFile(std::string(kVolume) + "/" + name); }
    bool onVolume(const std::string &name) const { return a.exists(std::string(kVolume) + "/" + name); }

    // Boot partition 2 as before the run, nothing staged, no backup folder.
    void expectRolledBack(const std::string &what)
    {
        EXPECT_EQ(bootFiles(), bootBefore_) << what << "\n" << log_;
        for (const char *name : {"VelmUpgrade.tar", "VelmUpgrade.tar.gz", "VelmUpgradePackages", "velmb@ckup"}) {
            EXPECT_FALSE(onVolume(name)) << what << ": " << name;
        }
    }

    // The backup folder kept with these files, and its marker (any, when
    // none is given): the old images for the next run to restore from.
    void expectBackupKept(const Files &files, const std::string &what, const std::string &marker = "") const
    {
        for (const auto &[name, content] : files) {
            EXPECT_TRUE(volumeFile("velmb@ckup/" + name) == content) << what << ": " << name;
        }
        if (marker.empty()) {
            EXPECT_NE(volumeFile("velmb@ckup/backup.complete"), "") << what;
        } else {
            EXPECT_EQ(volumeFile("velmb@ckup/backup.complete"), marker) << what;
        }
    }

    void recordRunOn(const std::string &volume) { recordRunIn(a, volume); }

    void expectFailed(const RunResult &r, int code, char letter, const std::string &what)
    {
        EXPECT_EQ(r.status, code) << what << "\n" << log_;
        EXPECT_EQ(progressText(a), progress(letter, -code)) << what;
        EXPECT_TRUE(endsWith(lastLine(a.readFile(kLogFile)),
                             "Failed to accomplish the update! (errno = " + std::to_string(code) + ")"))
            << what << "\n" << a.readFile(kLogFile);
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0") << what;
    }

    Appliance a;
    Files patch_;
    std::string version_;
    Files bootBefore_;
    std::string log_;
};

}  // namespace
