// What a whole update leaves for the next boot, for the tests of the update
// as one transaction: the patches they lay out, boot partition 2 with a
// patch's images, the staged update on a volume, and the appliance that
// runs their patches and checks what each run left.
#pragma once

#include "update_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

// UPDATER_SWEEP=1 (`./build.sh sweep`): every row of the transaction
// tests, not only those of the test command.
inline bool sweepAll()
{
    const char *s = std::getenv("UPDATER_SWEEP");
    return s != nullptr && std::string(s) == "1";
}

// One patch: its boot images, its system archive's text and one package.
struct Patch {
    int build;
    Files images() const
    {
        const std::string b = std::to_string(build);
        return {{"zImage", "kernel " + b + " image data"},
                {"rd.gz", "ramdisk " + b + " image data"},
                {"grub_cksum.velm", "grub checksum " + b}};
    }
    std::string archive() const { return "system archive " + std::to_string(build) + "\n"; }
    std::string package() const { return "App" + std::to_string(build) + ".spk"; }
    std::string packageText() const { return "app package " + std::to_string(build); }
    // The index and image archives, for the patches that carry them.
    std::string index() const { return "index " + std::to_string(build); }
    std::string imageArchive() const { return "image archive " + std::to_string(build); }
};

// Boot partition 2 with the images of a patch and exactly their lines.
Files bootOfPatch(const Files &images)
{
    Files want = images;
    want["checksum.velm"] = sandbox::checksumLine("zImage", images.at("zImage")) +
                            sandbox::checksumLine("rd.gz", images.at("rd.gz")) +
                            sandbox::checksumLine("grub_cksum.velm", images.at("grub_cksum.velm"));
    return want;
}

// The staged update on a volume: what the next boot reads (not the run's
// own folders, what was moved aside, the owner's data or a patch unpacked
// on the volume).
Files stagedUpdate(const Appliance &a, const std::string &volume = kVolume)
{
    Files files = treeOf(a, volume);
    std::erase_if(files, [](const auto &f) {
        for (const char *own : {"velmb@ckup/", "velmst@ging/", "velmpr@vious/", ".foreign-", "data/", "upd@te/"}) {
            if (f.first.starts_with(own)) {
                return true;
            }
        }
        return false;
    });
    return files;
}

// The staged update is the system archive `content` under its staged name
// `archive` ("VelmUpgrade.tar" when decompressed, "VelmUpgrade.tar.gz" when
// moved as the patch carries it), with one checksum line for it (its CRC
// and size), and exactly the entries `rest` beside them.
bool stagedUpdateHas(const Files &staged, const std::string &archive, const std::string &content, const Files &rest)
{
    Files others = staged;
    auto line = others.find("checksum.velm");
    if (line == others.end()) {
        return false;
    }
    const std::string wantLine = sandbox::checksumLine(archive, content);
    const std::string head = wantLine.substr(0, wantLine.find(" " + archive + " ") + archive.size() + 2);
    if (!line->second.starts_with(head) || std::count(line->second.begin(), line->second.end(), '\n') != 1) {
        return false;
    }
    others.erase(line);
    Files want = rest;
    want[archive] = content;
    return others == want;
}

// The staged update of patch p, whole: the archive, its package and a
// checksum line for the archive with its CRC and size.
bool stagedUpdateIs(const Files &staged, const Patch &p)
{
    return stagedUpdateHas(staged, "VelmUpgrade.tar", p.archive(),
                           {{"VelmUpgradePackages/" + p.package(), p.packageText()}});
}

// The staged entries of patch p beside its archive, when it carries its
// index and image archives: its package, and those archives.
inline Files stagedEntriesOf(const Patch &p)
{
    return {{"VelmUpgradePackages/" + p.package(), p.packageText()},
            {"VelmUpgradeIndexdb.txz", p.index()},
            {"VelmUpgradeVelmhdpackImg.txz", p.imageArchive()}};
}

// The appliance of the transaction tests, with patches of their own.  The
// patch lies in "/upd@te", on another filesystem than the volume (its
// entries are copied into the staging), or, after patchOnVolume(), in
// "/volume1/upd@te" (its entries of root's are renamed into the staging and
// given back from there).
struct TransactionRig : Rig {
    static constexpr char kPatchOnVolume[] = "/volume1/upd@te";

    void patchOnVolume() { patchDir_ = kPatchOnVolume; }
    std::string program() const { return patchDir_ + "/updater"; }

    void layOut(const Patch &p)
    {
        patch_.clear();
        for (const auto &[name, content] : p.images()) {
            patch_[name] = content;
        }
        version_ = std::regex_replace(version_, std::regex("buildnumber=\"\\d+\""),
                                      "buildnumber=\"" + std::to_string(p.build) + "\"");
        patch_["VERSION"] = version_;
        a.run({"/bin/rm", "-rf", std::string(kPatchDir) + "/packages"});
        a.writeFile(std::string(kPatchDir) + "/packages/" + p.package(), p.packageText());
        systemArchive(p.archive());
        layOutPatch();
        if (patchDir_ != kPatchDir) {
            RunResult r = a.run({"/bin/sh", "-c", "rm -rf " + patchDir_ + " && cp -a " + kPatchDir + " " + patchDir_});
            if (r.status != 0) {
                throw std::runtime_error("the patch cannot be unpacked on the volume: " + r.err);
            }
        }
    }

    // A run of the patch's program on the volume, after the words of
    // `tracer` (a program that runs it) and with the variables of
    // `environment` ("NAME=value") added to its environment.
    RunResult runProgram(const std::vector<std::string> &tracer = {}, const std::vector<std::string> &environment = {})
    {
        bootBefore_ = bootFiles();
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), tracer.begin(), tracer.end());
        for (const std::string &w : {program(), std::string("-v"), std::string(kVolume)}) {
            argv.push_back(w);
        }
        RunResult r = a.run(argv, "/");
        log_ = allLines(r.syslog);
        return r;
    }

    // A run after the last one's programs have let go of the run lock; with
    // stagingFails, its decompression fails (xz exits with 2).
    RunResult rerun(bool stagingFails = false)
    {
        waitForTheRunLock();
        if (stagingFails) {
            a.fakeTool("/usr/bin/xz", "", 2);
        } else {
            a.install("/usr/bin/xz", "/usr/bin/xz");
        }
        return runProgram();
    }

    // The test point program kills the run the nth time it reaches point
    // (counted afresh), and pointKilled() tells whether it did.
    std::vector<std::string> killAtPoint(const std::string &point, int nth)
    {
        a.remove("/.sandbox/stop.matches");
        a.remove("/.sandbox/stop.sent");
        stopDuring(kTestPoint, "*' " + point + " '*", "KILL", "true", nth);
        return {std::string("UPDATER_TEST_POINT_PROGRAM=") + kTestPoint};
    }
    bool pointKilled() const { return a.exists("/.sandbox/stop.sent"); }

    // Boot partition 2 and the staging as `before`, or both of patch p.
    bool agree(const Files &bootBefore, const Files &stagedBefore, const Patch &p) const
    {
        const Files boot = bootFiles();
        const Files staged = stagedUpdate(a);
        return (boot == bootBefore && staged == stagedBefore) ||
               (boot == bootOfPatch(p.images()) && stagedUpdateIs(staged, p));
    }
    std::string bootAndStaging() const
    {
        return "boot:\n" + ::testing::PrintToString(digests(bootFiles())) + "\nstaged:\n" +
               ::testing::PrintToString(stagedUpdate(a)) + "\nbackup folder:\n" +
               ::testing::PrintToString(treeOf(a, std::string(kVolume) + "/velmb@ckup")) + "\n" + log_;
    }
    void expectAgree(const Files &bootBefore, const Files &stagedBefore, const Patch &p, const std::string &what)
    {
        EXPECT_TRUE(agree(bootBefore, stagedBefore, p)) << what << "\n" << bootAndStaging();
    }
    // What a run left for the next one to finish or undo: its journal.
    bool journalLeft() const
    {
        return onVolume("velmb@ckup/backup.complete") || onVolume("velmb@ckup/staging.journal");
    }

    // The patch's package and archive are in the update directory, staged,
    // or (renamed out of the update directory) in the staging folder, named
    // by the journal that gives them back.
    void expectNothingLost(const Patch &p, const std::string &what)
    {
        const std::string pkg = patchDir_ + "/packages/" + p.package();
        const std::string staged = "VelmUpgradePackages/" + p.package();
        bool package = (a.exists(pkg) && a.readFile(pkg) == p.packageText()) ||
                       (onVolume(staged) && volumeFile(staged) == p.packageText()) ||
                       (volumeFile("velmst@ging/" + staged) == p.packageText() &&
                        volumeFile("velmb@ckup/staging.journal").find("\nmoved VelmUpgradePackages ") != std::string::npos);
        EXPECT_TRUE(package) << what << ": " << p.package() << "\n" << log_;
        EXPECT_TRUE(a.exists(patchDir_ + "/hda1.tgz") || onVolume("VelmUpgrade.tar")) << what;
    }

    // Nothing of the run's own is left on the volume.
    void expectNoRunFolders(const std::string &what) const
    {
        for (const char *own : {"velmb@ckup", "velmst@ging", "velmpr@vious"}) {
            EXPECT_FALSE(onVolume(own)) << what << ": " << own << "\n" << log_;
        }
    }

    void expectComplete(const RunResult &r, const Patch &p, const std::string &what)
    {
        expectDone(r, p, what);
        EXPECT_TRUE(stagedUpdateIs(stagedUpdate(a), p)) << what << "\n" << ::testing::PrintToString(stagedUpdate(a));
    }

    // A completed run with the images of patch p on boot partition 2, none
    // of the run's own folders left on the volume and no record of a run in
    // progress (what it staged is the caller's to check).
    void expectDone(const RunResult &r, const Patch &p, const std::string &what, const std::string &volume = kVolume)
    {
        EXPECT_EQ(r.status, 0) << what << "\n" << log_;
        EXPECT_EQ(progressText(a), "R:0:") << what;
        EXPECT_EQ(bootFiles(), bootOfPatch(p.images())) << what << "\n" << log_;
        for (const char *own : {"velmb@ckup", "velmst@ging", "velmpr@vious"}) {
            EXPECT_FALSE(a.exists(volume + "/" + own)) << what << ": " << own << "\n" << log_;
        }
        EXPECT_FALSE(a.exists("/var/lib/updater/run.record")) << what;
        EXPECT_EQ(recordTemporaries(), std::vector<std::string>{}) << what;
        EXPECT_EQ(namesStartingWith(volume, ".new-"), std::vector<std::string>{}) << what << "\n" << log_;
    }

    // The names in an appliance folder that begin with prefix, sorted.
    std::vector<std::string> namesStartingWith(const std::string &dir, const std::string &prefix) const
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(a.host(dir), ec)) {
            if (e.path().filename().string().starts_with(prefix)) {
                found.push_back(e.path().filename().string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // What a run stopped while it wrote the record of the run in progress
    // leaves beside it: its temporaries.
    std::vector<std::string> recordTemporaries() const
    {
        return namesStartingWith("/var/lib/updater", ".run.record.");
    }

    // The copied sources that a run could not remove, left for the next run:
    // the backup folder holds only the journal, at "committed", naming them,
    // and the record of the run in progress names the volume.
    bool sourcesLeftForTheNextRun() const
    {
        const Files kept = treeOf(a, std::string(kVolume) + "/velmb@ckup");
        static const std::regex committed(R"(^\d+\nstate committed\n(copied [^\n]+\n)+$)");
        return kept.size() == 1 && kept.count("staging.journal") == 1 &&
               std::regex_match(kept.at("staging.journal"), committed) && a.exists("/var/lib/updater/run.record");
    }

    // No copied source of the patch is left in its update directory.
    void expectNoCopiedSourceLeft(const std::string &what) const
    {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(a.host(patchDir_), ec)) {
            EXPECT_FALSE(e.path().filename().string().ends_with(".committed")) << what << ": " << e.path() << "\n"
                                                                                << log_;
        }
    }

    // The patch's index and image archives beside its package.
    void withIndexAndImage(const Patch &p)
    {
        patch_["indexdb.txz"] = p.index();
        patch_["velmhdpack_img.txz"] = p.imageArchive();
        layOutPatch();
    }

    // The patches laid out from now on ask for more room than the volume
    // has: their archive is moved as the patch carries it (renamed where the
    // update directory lies on the volume), not decompressed.
    void movingTheArchive()
    {
        version_ = std::regex_replace(version_, std::regex("packageextractsize=\"8\""),
                                      "packageextractsize=\"99999999\"");
    }

    // The patch laid out in the usual update directory moved to dir (an
    // update directory elsewhere, whatever was there before removed), its
    // program with it.
    void patchIn(const std::string &dir)
    {
        RunResult r = a.run({"/bin/sh", "-c", "rm -rf \"$1\" && mv -T " + std::string(kPatchDir) + " \"$1\"", "sh", dir});
        if (r.status != 0) {
            throw std::runtime_error("moving the patch to " + dir + " failed: " + r.err);
        }
    }

    // The variable of a run's environment that has the test build start
    // kTestPoint at each of its test points.
    static std::string testPoints() { return std::string("UPDATER_TEST_POINT_PROGRAM=") + kTestPoint; }

    std::string patchDir_ = kPatchDir;
};

}  // namespace
