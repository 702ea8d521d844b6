// The demo appliance update: lays out an installed system one build older
// than a patch, runs the updater from the patch directory in the sandbox and
// shows what the run reported and left behind: the new boot images on boot
// partition 2, the system staged on the data volume and the recovery patch on
// the system partition.
//
// Everything is made at run time.  Extend the demo in layOutDemoAppliance.
#include "sandbox.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr char kUnique[] = "velm_x86-64_demo4";
constexpr char kPatchDir[] = "/volume1/upd@te";

std::string versionFile(const sandbox::KeyValues &pairs)
{
    std::string text;
    for (const auto &[key, value] : pairs) {
        text += key + "=\"" + value + "\"\n";
    }
    return text;
}


std::string hostFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void layOutDemoAppliance(sandbox::Appliance &a)
{
    // The installed system: ORX 7.2, build 64570, booting from a RAID system
    // partition.
    const sandbox::KeyValues systemVersion = {
        {"majorversion", "7"},     {"minorversion", "2"},  {"buildphase", "1"},
        {"productversion", "7.2"}, {"buildnumber", "64570"},
    };
    const sandbox::KeyValues systemInfo = {{"unique", kUnique}, {"os_name", "ORX"}, {"supportraid", "yes"}};
    a.systemVersion(systemVersion);
    a.systemInfo(systemInfo);
    a.kernelEntry("velm_install_flag", "0\n");
    // The appliance's own tools that the update calls: the checksum tool in
    // the form the system calls it, and a status dump that only notes the
    // call.
    a.cksumTool();
    a.fakeTool("/usr/velm/sbin/velm_system_dump");

    // Disks: the factory partition, the boot partition with the current
    // images, and the system partition holding the installed system's files.
    a.disk("velmboot1", 16 * 1024, {{"zImage", "factory kernel 64000\n"}, {"rd.gz", "factory ramdisk 64000\n"}});
    const std::map<std::string, std::string> oldImages = {
        {"zImage", "kernel 64570\n"}, {"rd.gz", "ramdisk 64570\n"}, {"grub_cksum.velm", "grub 64570\n"}};
    std::map<std::string, std::string> boot2 = oldImages;
    boot2["checksum.velm"] = sandbox::checksumLine("zImage", oldImages.at("zImage")) +
                             sandbox::checksumLine("rd.gz", oldImages.at("rd.gz")) +
                             sandbox::checksumLine("grub_cksum.velm", oldImages.at("grub_cksum.velm"));
    a.disk("velmboot2", 32 * 1024, boot2);
    a.disk("md0", 64 * 1024,
           {{"etc.defaults/VERSION", versionFile(systemVersion)},
            {"etc.defaults/velminfo.conf", versionFile(systemInfo)}});

    // The data volume (a tmpfs costs nothing until written).
    a.volume("/volume1", 512 * 1024);

    // The patch: one build newer, for the same model.
    const std::string dir = kPatchDir;
    a.install(UPDATER_BINARY, dir + "/updater");
    a.keyValueFile(dir + "/VERSION", {
                                         {"unique", kUnique},
                                         {"majorversion", "7"},
                                         {"minorversion", "2"},
                                         {"buildphase", "1"},
                                         {"productversion", "7.2"},
                                         {"buildnumber", "64571"},
                                         {"extractsize", "2048"},
                                         {"packageextractsize", "1024"},
                                         {"indexdbextractsize", "16"},
                                         {"velmhdpackimgextractsize", "16"},
                                     });
    const std::map<std::string, std::string> images = {
        {"zImage", "kernel 64571\n"}, {"rd.gz", "ramdisk 64571\n"}, {"grub_cksum.velm", "grub 64571\n"},
        {"packages/DemoPackage.spk", "demo package 64571\n"}};
    for (const auto &[name, content] : images) {
        a.writeFile(dir + "/" + name, content);
    }
    // The system archive, packed with the appliance's own tar and xz.
    a.writeFile("/tmp/hda1/etc.defaults/VERSION", versionFile({{"buildnumber", "64571"}}));
    a.writeFile("/tmp/hda1/usr/velm/bin/hello", "#!/bin/sh\necho hello\n", 0755);
    sandbox::RunResult tar = a.run({"/bin/tar", "-cJf", dir + "/hda1.tgz", "-C", "/tmp/hda1", "."});
    if (tar.status != 0) {
        throw std::runtime_error("demo: packing hda1.tgz failed: " + tar.err);
    }
    a.remove("/tmp/hda1");

    // The patch's checksum file: one line per file it carries.
    std::string checksums;
    for (const auto &[name, content] : images) {
        checksums += sandbox::checksumLine(name, content);
    }
    for (const char *name : {"VERSION", "hda1.tgz"}) {
        checksums += sandbox::checksumLine(name, a.readFile(dir + "/" + name));
    }
    checksums += sandbox::checksumLine("updater", hostFile(UPDATER_BINARY));
    a.writeFile(dir + "/checksum.velm", checksums);
}

void show(const char *title, const std::string &text)
{
    printf("%s:\n", title);
    if (text.empty()) {
        printf("    (empty)\n");
        return;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        printf("    %s\n", text.substr(pos, end - pos).c_str());
        pos = end + 1;
    }
}

void showFile(const sandbox::Appliance &a, const char *path)
{
    if (!a.exists(path)) {
        printf("%s: (absent)\n", path);
        return;
    }
    show(path, a.readFile(path));
}

}  // namespace

int main()
{
    try {
        sandbox::Appliance a;
        layOutDemoAppliance(a);

        const std::vector<std::string> argv = {std::string(kPatchDir) + "/updater", "-v", "/volume1"};
        std::string command;
        for (const std::string &word : argv) {
            command += (command.empty() ? "" : " ") + word;
        }
        printf("Demo appliance: ORX 7.2-64570 (%s), patch 7.2-64571 in %s\n", kUnique, kPatchDir);
        printf("$ cd %s && %s\n", kPatchDir, command.c_str());
        sandbox::RunResult r = a.run(argv, kPatchDir, 300);
        if (r.timedOut) {
            printf("exit: killed after the time limit\n");
        } else if (r.status < 0) {
            printf("exit: signal %d\n", r.signal);
        } else {
            printf("exit code: %d\n", r.status);
        }
        show("standard output", r.out);
        show("standard error", r.err);
        // Quoted: the progress text ends in blanks.
        printf("/tmp/update.progress: %s\n",
               a.exists("/tmp/update.progress") ? ("\"" + a.readFile("/tmp/update.progress") + "\"").c_str()
                                                : "(absent)");
        showFile(a, "/tmp/update.message");
        showFile(a, "/var/log/velmupdate.log");
        std::string syslog;
        for (const std::string &line : r.syslog) {
            syslog += line + (line.empty() || line.back() != '\n' ? "\n" : "");
        }
        show("syslog", syslog);
        for (const char *disk : {"velmboot2", "velmboot1", "md0"}) {
            std::string files;
            for (const std::string &f : a.diskListFiles(disk)) {
                files += f + "\n";
            }
            show((std::string("files on /dev/") + disk).c_str(), files);
        }
        showFile(a, "/volume1/checksum.velm");
        std::string staged;
        for (const char *name : {"VelmUpgrade.tar", "VelmUpgrade.tar.gz", "VelmUpgradePackages/DemoPackage.spk",
                                 "velmb@ckup"}) {
            staged += std::string(name) + (a.exists(std::string("/volume1/") + name) ? "" : " (absent)") + "\n";
        }
        show("staged on /volume1", staged);
        printf("zImage on /dev/velmboot2: %s", a.diskReadFile("velmboot2", "zImage").c_str());
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
