// What a whole update leaves for the next boot, for the tests of the update
// as one transaction: the patches they lay out, boot partition 2 with a
// patch's images, and the staged update on the volume.
#pragma once

#include "update_rig.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// UPDATER_SWEEP=1 (`./build.sh sweep`): every row of the transaction
// tests, not only those of the test command.
bool sweepAll()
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

// The staged update on the volume: what the next boot reads (not the run's
// own folders, what was moved aside, the owner's data or a patch unpacked
// on the volume).
Files stagedUpdate(const Appliance &a)
{
    Files files = treeOf(a, kVolume);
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

// The staged update of patch p, whole: the archive, its package and a
// checksum line for the archive with its CRC and size.
bool stagedUpdateIs(const Files &staged, const Patch &p)
{
    Files rest = staged;
    auto line = rest.find("checksum.velm");
    if (line == rest.end()) {
        return false;
    }
    const std::string want = sandbox::checksumLine("VelmUpgrade.tar", p.archive());
    const std::string head = want.substr(0, want.find(" VelmUpgrade.tar ") + 17);
    if (!line->second.starts_with(head) || std::count(line->second.begin(), line->second.end(), '\n') != 1) {
        return false;
    }
    rest.erase(line);
    return rest == Files{{"VelmUpgrade.tar", p.archive()}, {"VelmUpgradePackages/" + p.package(), p.packageText()}};
}

}  // namespace
