// Disk identity (model, vendor, transport, SSD, host driver, own brand,
// masked serial) and the storage service's attribute files, in the sandbox
// appliance.
#include "velm.h"

#include "sandbox_print.h"
#include "slot_fixture.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::logged;
using sandbox::runPrinting;

// Directory of the storage service's per-disk attribute files, laid out as "<disk>/<attr>". The
// tests also drop files directly under it, so a bad name such as "/dev/" or "" must fail instead
// of reading them.
const std::string kDiskCache = "/run/velmstorage/disks/";

// A SATA disk with the files the identity reads; an empty text leaves its
// file out.
struct DiskFiles {
    // Block device name. It also names the controller directory "ctl-<name>". Each text field is
    // written as is, trailing newline included, so the tests cover trimming.
    std::string name;
    std::string vendor;
    std::string model;
    std::string rotational;
    // Text for the SCSI host's proc_name file. Its value decides the soc and 1475 columns in the
    // expected output: "ahci\n" gives 0 0, "mvSata\n" gives soc 1, "mv14xx\n" gives 1475 1, and no
    // file gives -1 -1.
    std::string procName;
};

// Builds one SATA disk on its own controller at port n. The same n names both the ataN and hostN
// directories. Optional files are written only when their text is non-empty, so sata8, which has
// no model, later reports model -1 and leaves its buffer "unset".
void Disk(sandbox::Appliance &a, const DiskFiles &d, int n)
{
    std::string controller = "/sys/devices/pci0000:00/ctl-" + d.name;
    std::string dir = slottest::SataDeviceDir(controller, n);
    slottest::SysDisk(a, d.name, dir, {});
    std::string block = dir + "/block/" + d.name;
    if (!d.vendor.empty()) {
        a.writeFile(dir + "/vendor", d.vendor);
    }
    if (!d.model.empty()) {
        a.writeFile(dir + "/model", d.model);
    }
    if (!d.rotational.empty()) {
        a.writeFile(block + "/queue/rotational", d.rotational);
    }
    if (!d.procName.empty()) {
        // The path follows controller/ataN/hostN/scsi_host/hostN/proc_name. For n = 3 that is
        // ctl-sata3/ata3/host3/scsi_host/host3/proc_name.
        std::string host = "host" + std::to_string(n);
        a.writeFile(controller + "/ata" + std::to_string(n) + "/" + host + "/scsi_host/" + host + "/proc_name",
                    d.procName);
    }
}

// Fakes the 4096-byte controller answer that the NVMe tool prints: the head bytes at offset 0,
// then the model at bytes 24..63, padded with spaces to 40. "Fast NVMe 1TB" (13 characters) gets
// 27 spaces, and the expected model keeps them. The model must not exceed 40 characters.
std::string IdentifyBlock(const std::string &head, const std::string &model)
{
    std::string block(4096, '\0');
    block.replace(0, head.size(), head);
    block.replace(24, 40, model + std::string(40 - model.size(), ' '));
    return block;
}

void IdentityAppliance(sandbox::Appliance &a)
{
    // Disk i gets port i + 1, so the list order fixes the numbering from sata1 to sata14. The rows
    // probe padded, quoted, blank and missing models, a missing rotational file, a proc_name
    // without a newline, and vendor files other than "ATA".
    const std::vector<DiskFiles> disks = {
        {"sata1", "ATA     \n", "  WDC VLM-HD4T  \n", "1\n", "ahci\n"},
        {"sata2", "ATA     \n", "\"st-vlm-hd8t\"\n", "0\n", "mvSata\n"},
        {"sata3", "ATA     \n", "   \n", "", "mv14xx\n"},
        {"sata4", "ATA     \n", "XWD1\n", "1\n", "mvSata"},
        {"sata5", "ATA     \n", "ST\n", "1\n", ""},
        {"sata6", "ATA     \n", "VLM-SSD960\n", "0\n", ""},
        {"sata7", "SEAGATE \n", "ST-VLM-HD8T\n", "1\n", ""},
        {"sata8", "ATA     \n", "", "1\n", ""},
        {"sata9", "Velmorix\n", "VLM-HD8T\n", "1\n", ""},
        {"sata10", "Velmorix\n", "VLM-SSD480\n", "0\n", ""},
        {"sata11", "Velmorix\n", "VLM-HD4T\n", "1\n", ""},
        {"sata12", "ATA     \n", "HITACHI VLM-HD4T\n", "1\n", ""},
        {"sata13", "ATA     \n", "QUANTUM FIREBALL VLM-HD4T\n", "1\n", ""},
        {"sata14", "ATA     \n", "xFIREBALL1\n", "1\n", ""},
    };
    for (size_t i = 0; i < disks.size(); ++i) {
        Disk(a, disks[i], static_cast<int>(i) + 1);
    }
    // NVMe support has to be on for the nvme devices to be queried through the tool.
    a.systemInfo({{"supportnvme", "yes"}, {"upnpmodelname", "VX-4200"}});
    // The fake tool takes the option from $1 and the device basename from $3. It prints
    // /.sandbox/nvme/<dev>.<option> if that file exists and always exits 0, so "--id-ctrl" on
    // nvme0n1 reads nvme0n1.--id-ctrl.
    a.fakeToolScript(VELM_NVME_TOOL, "f=/.sandbox/nvme/$(basename \"$3\").$1\n[ -f \"$f\" ] && cat \"$f\"\nexit 0\n");
    // The two heads differ. The expected output reports nvme0n1's vendor as "Unknown" and
    // nvme1n1's as "Velmorix".
    a.writeFile("/.sandbox/nvme/nvme0n1.--id-ctrl", IdentifyBlock("\x4d\x14\x4d\x14", "Fast NVMe 1TB"));
    a.writeFile("/.sandbox/nvme/nvme1n1.--id-ctrl", IdentifyBlock("\x87\x19\x2a\x6d", "VLX-M2 400G"));
}

TEST(DiskIdentity, ModelsVendorsAndKinds)
{
    sandbox::Appliance a;
    IdentityAppliance(a);
    // A cached vendor overrides only the general vendor getter. The sysfs getter still derives
    // "Hitachi" from the model, and the cached text comes back untrimmed, newline included.
    a.writeFile(kDiskCache + "sata12/vendor", "Cached Vendor\n");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // The list includes a bare "nvme1n1" and the missing "/dev/sata99" next to the /dev
            // paths. sata10 and sata11 are not queried here.
            for (const char *d : {"/dev/sata1", "/dev/sata2", "/dev/sata3", "/dev/sata4", "/dev/sata5",
                                  "/dev/sata6", "/dev/sata7", "/dev/sata8", "/dev/sata9", "/dev/sata12",
                                  "/dev/sata13", "/dev/sata14", "/dev/nvme0n1", "nvme1n1", "/dev/sata99"}) {
                // Each buffer is preset to "unset", so a failing call shows whether it wrote
                // anything. In the expected output, failures leave the buffer untouched.
                char model[128];
                strcpy(model, "unset");
                int mrc = VELMDiskLnxDiskGetModel(d, model, sizeof(model));
                char sysfs[32];
                strcpy(sysfs, "unset");
                int src = VELMDiskVendorSysfsGet(d, sysfs, sizeof(sysfs));
                char vendor[32];
                strcpy(vendor, "unset");
                int vrc = VELMDiskLnxDiskGetVendor(d, vendor, sizeof(vendor));
                printf("%s model %d [%s] sysfs %d [%s] vendor %d [%s] own %d ssd %d soc %d 1475 %d\n", d, mrc, model,
                       src, sysfs, vrc, vendor, VELMDiskIsVelmorix(d), VELMDiskIsSSD(d), VELMDiskIsMvSocDriver(d),
                       VELMDiskIsMv1475Driver(d));
            }
            // A 16-byte buffer holds 15 model characters plus the terminator: "Fast NVMe 1TB  ".
            char small[16];
            printf("nvme cut %d [%s]\n", VELMDiskLnxDiskGetModel("nvme0n1", small, sizeof(small)), small);
            // Unlike "/dev/sata2", which reports ssd 1, the bare name gets -1.
            printf("bare ssd %d\n", VELMDiskIsSSD("sata2"));
            // A null disk, a zero buffer size or a null buffer each make the call return -1.
            printf("args %d %d %d %d %d %d\n", VELMDiskLnxDiskGetModel(nullptr, small, 16),
                   VELMDiskLnxDiskGetModel("sata1", small, 0), VELMDiskVendorSysfsGet("sata1", nullptr, 16),
                   VELMDiskLnxDiskGetVendor(nullptr, small, 16), VELMDiskIsVelmorix(nullptr),
                   VELMDiskIsMvSocDriver(nullptr));
            // An empty pattern matches, "^ATA" matches sata5's vendor, and a missing disk matches
            // nothing, even with ".".
            printf("match %d %d %d\n", VELMDiskActionVendorMatch("/dev/sata1", ""),
                   VELMDiskActionVendorMatch("/dev/sata5", "^ATA"), VELMDiskActionVendorMatch("/dev/sata99", "."));
        },
        &syslog);
    // The ssd column is 1 for rotational "0", 0 for "1", and -1 when the file is absent (sata3) or
    // the disk is NVMe. sata4's "mvSata" without a newline gives soc 0, while sata2's "mvSata\n"
    // gives soc 1.
    EXPECT_EQ(out,
              "/dev/sata1 model 0 [WDC VLM-HD4T] sysfs 0 [Western Digital] vendor 0 [Western Digital] own 0 "
              "ssd 0 soc 0 1475 0\n"
              "/dev/sata2 model 0 [st-vlm-hd8t] sysfs 0 [Seagate] vendor 0 [Seagate] own 0 ssd 1 soc 1 1475 0\n"
              "/dev/sata3 model 0 [] sysfs 0 [ATA     ] vendor 0 [ATA     ] own 0 ssd -1 soc 0 1475 1\n"
              "/dev/sata4 model 0 [XWD1] sysfs 0 [Western Digital] vendor 0 [Western Digital] own 0 ssd 0 soc 0 "
              "1475 0\n"
              "/dev/sata5 model 0 [ST] sysfs 0 [ATA     ] vendor 0 [ATA     ] own 0 ssd 0 soc -1 1475 -1\n"
              "/dev/sata6 model 0 [VLM-SSD960] sysfs 0 [ATA     ] vendor 0 [ATA     ] own 0 ssd 1 soc -1 "
              "1475 -1\n"
              "/dev/sata7 model 0 [ST-VLM-HD8T] sysfs 0 [SEAGATE ] vendor 0 [SEAGATE ] own 0 ssd 0 soc -1 1475 -1\n"
              "/dev/sata8 model -1 [unset] sysfs 0 [ATA     ] vendor 0 [ATA     ] own 0 ssd 0 soc -1 1475 -1\n"
              "/dev/sata9 model 0 [VLM-HD8T] sysfs 0 [Velmorix] vendor 0 [Velmorix] own 1 ssd 0 soc -1 1475 -1\n"
              "/dev/sata12 model 0 [HITACHI VLM-HD4T] sysfs 0 [Hitachi] vendor 0 [Cached Vendor\n] own 0 ssd 0 "
              "soc -1 1475 -1\n"
              "/dev/sata13 model 0 [QUANTUM FIREBALL VLM-HD4T] sysfs 0 [Quantum] vendor 0 [Quantum] own 0 ssd 0 soc -1 "
              "1475 -1\n"
              "/dev/sata14 model 0 [xFIREBALL1] sysfs 0 [Quantum] vendor 0 [Quantum] own 0 ssd 0 soc -1 1475 -1\n"
              "/dev/nvme0n1 model 0 [Fast NVMe 1TB                           ] sysfs 0 [Unknown] vendor 0 [Unknown] "
              "own 0 ssd -1 soc -1 1475 -1\n"
              "nvme1n1 model 0 [VLX-M2 400G                             ] sysfs 0 [Velmorix] vendor 0 [Velmorix] "
              "own 1 ssd -1 soc -1 1475 -1\n"
              "/dev/sata99 model -1 [unset] sysfs -1 [unset] vendor -1 [unset] own 0 ssd -1 soc -1 1475 -1\n"
              "nvme cut 0 [Fast NVMe 1TB  ]\n"
              "bare ssd -1\n"
              "args -1 -1 -1 -1 -1 -1\n"
              "match 1 1 0\n");
    // notLogged returns kAllLogged only if each of these lines appears in the captured syslog. The
    // texts are matched exactly as logged.
    EXPECT_EQ(notLogged(syslog, {" Failed to trim model /sys/block/sata3/device/model.",
                                 " Can't parse Node name from sata2",
                                 " Can't get sata chip name from pattern /sys/block/sata5/device/../../scsi_host/host*/proc_name",
                                 " Fail to get disk vendor name of /dev/sata99"}), kAllLogged);
}

TEST(DiskIdentity, TransportClass)
{
    struct Case {
        sandbox::KeyValues info;
        const char *expected;
    };
    // Each case adds one system setting. "supportsas" clears the SATA answer for sata1, and
    // "velmbios" set to "kvmx64" moves both disks to protocol 2. A null disk gives 0 0 in every
    // case.
    const Case cases[] = {
        {{}, "sata 0 1 nvme 3 0 null 0 0\n"},
        {{{"supportsas", "yes"}}, "sata 0 0 nvme 3 0 null 0 0\n"},
        {{{"velmbios", "kvmx64"}}, "sata 2 0 nvme 2 0 null 0 0\n"},
    };
    for (const Case &c : cases) {
        sandbox::Appliance a;
        IdentityAppliance(a);
        a.systemInfo(c.info);
        std::string out = runPrinting(a, [] {
            printf("sata %d %d nvme %d %d null %d %d\n", VELMDiskScsiProtocolGet("/dev/sata1"),
                   VELMDiskIsSataDisk("/dev/sata1"), VELMDiskScsiProtocolGet("/dev/nvme0n1"),
                   VELMDiskIsSataDisk("/dev/nvme0n1"), VELMDiskScsiProtocolGet(nullptr), VELMDiskIsSataDisk(nullptr));
        });
        EXPECT_EQ(out, c.expected);
    }
}

TEST(DiskIdentity, MaskedSerial)
{
    sandbox::Appliance a;
    IdentityAppliance(a);
    // sata1 and sata7 have cached answers 1 and 0. sata9 and sata11 have a directory without the
    // file, and sata10 has no directory at all.
    a.writeFile(kDiskCache + "sata1/mask_serial", "1\n");
    a.writeFile(kDiskCache + "sata7/mask_serial", "0\n");
    a.makeDir(kDiskCache + "sata9");
    a.makeDir(kDiskCache + "sata11");
    // The storage tool sets the attribute it is asked to reset.
    a.fakeToolScript(VELM_STORAGE_TOOL, "echo 1 > " + kDiskCache + "$2/mask_serial\n");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            // A missing directory (sata10), a bare name and a disk without a directory (sata6)
            // give 0. sata9 runs the tool once and then re-reads 1.
            for (const char *d : {"/dev/sata1", "/dev/sata7", "/dev/sata10", "sata9", "/dev/sata6", "/dev/sata9"}) {
                printf("%s %d\n", d, VELMDiskIsMaskSerial(d));
            }
            // The file now exists, so the tool is not run again; toolCalls holds one entry.
            printf("again %d\n", VELMDiskIsMaskSerial("/dev/sata9"));
            // Another process holds the lock: no tool, only a re-read after the wait.
            int pipefd[2];
            if (pipe(pipefd) != 0) {
                return;
            }
            pid_t holder = fork();
            if (holder == 0) {
                // The lock file sits in the disk's own directory and is named ".lock.mask_serial".
                int fd = open((kDiskCache + "sata11/.lock.mask_serial").c_str(), O_RDWR | O_CREAT, 0644);
                flock(fd, LOCK_EX);
                char c = 'x';
                write(pipefd[1], &c, 1);
                // The child holds the lock far longer than the roughly 3 s the query waits, and
                // the parent kills it afterwards.
                sleep(30);
                _exit(0);
            }
            char c;
            read(pipefd[0], &c, 1);
            auto start = std::chrono::steady_clock::now();
            int rc = VELMDiskIsMaskSerial("/dev/sata11");
            double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Any wait from 2.9 s up to, but not including, 6 s prints as "3 s". Otherwise the
            // real seconds are printed, so a failure shows the measured time.
            printf("held %d waited %s\n", rc, waited >= 2.9 && waited < 6 ? "3 s" : std::to_string(waited).c_str());
            // The child is killed and reaped so that no process outlives the test.
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            printf("null %d\n", VELMDiskIsMaskSerial(nullptr));
        },
        &syslog);
    EXPECT_EQ(out,
              "/dev/sata1 1\n"
              "/dev/sata7 0\n"
              "/dev/sata10 0\n"
              "sata9 0\n"
              "/dev/sata6 0\n"
              "/dev/sata9 1\n"
              "again 1\n"
              "held 0 waited 3 s\n"
              "null 0\n");
    // Only sata9 reaches the tool. sata11, whose lock was held, falls back to a re-read and
    // answers 0.
    EXPECT_EQ(a.toolCalls(VELM_STORAGE_TOOL), std::vector<std::string>{"--reset-disk-attr sata9 serial-mask"});
    EXPECT_EQ(notLogged(syslog, {" Failed to get mask_serial status of /dev/sata9, retry it",
                                 " Failed to re-get mask_serial status of /dev/sata11"}), kAllLogged);
}

TEST(DiskAttributeCache, FilesOfOneDisk)
{
    sandbox::Appliance a;
    a.writeFile(kDiskCache + "sata1/mask_serial", "1\n");
    // The leading digits are enough: "12abc" parses as 12. "yes" fails with error 0x0A00, and a
    // directory ("type") or a missing file fails with 0x0700.
    a.writeFile(kDiskCache + "sata1/temperature", "12abc\n");
    a.writeFile(kDiskCache + "sata1/sct_cmd_support", "yes\n");
    a.writeFile(kDiskCache + "sata1/serial", "ZA1234\n");
    a.writeFile(kDiskCache + "sata1/size", "7814037168\n");
    // The model has 300 characters and no newline. The string getter returns 255 of them, while
    // the attribute getter with a 512-byte buffer returns all 300.
    a.writeFile(kDiskCache + "sata1/model", std::string(300, 'm'));
    // The model cache returns only the first line, newline kept: "Cached Model\n".
    a.writeFile(kDiskCache + "sata2/model", "Cached Model\nsecond line\n");
    a.makeDir(kDiskCache + "sata1/type");
    // Files right under the directory must never be taken for a disk's.
    a.writeFile(kDiskCache + "mask_serial", "1\n");
    a.writeFile(kDiskCache + "model", "not a disk\n");
    a.writeFile(kDiskCache + "serial", "not a disk\n");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            struct IntCase {
                const char *disk;
                const char *attr;
            };
            for (IntCase c : {IntCase{"/dev/sata1", "mask_serial"}, IntCase{"/dev/sata1", "temperature"},
                              IntCase{"/dev/sata1", "sct_cmd_support"}, IntCase{"/dev/sata1", "type"},
                              IntCase{"/dev/sata1", "vendor"}, IntCase{"sata1", "mask_serial"},
                              IntCase{"/dev/", "mask_serial"}, IntCase{"", "mask_serial"}}) {
                // The value is preset to -7, so failing calls visibly leave it unchanged. The
                // error code is fetched only when rc is non-zero.
                int value = -7;
                int rc = VELMDiskGetCacheInt(c.disk, c.attr, &value);
                printf("int %s %s %d %d 0x%04X\n", c.disk, c.attr, rc, value, rc == 0 ? 0 : QARNCErrGet());
            }
            long long big = -7;
            int lrc = VELMDiskGetCacheLongLong("/dev/sata1", "size", &big);
            printf("long %d %lld\n", lrc, big);
            char buf[512];
            int rc = VELMDiskGetCacheString("/dev/sata1", "model", buf, sizeof(buf));
            printf("string %d %zu\n", rc, strlen(buf));
            rc = VELMDiskGetCacheString("/dev/sata1", "serial", buf, sizeof(buf));
            printf("serial %d [%s]\n", rc, buf);
            // A size of 4 yields 3 characters plus the terminator: "ZA1".
            rc = VELMDiskGetCacheString("/dev/sata1", "serial", buf, 4);
            printf("cut %d [%s]\n", rc, buf);
            // With a size of 0 the call fails with 0x0D00 and does not touch the buffer, which
            // still reads "kept".
            strcpy(buf, "kept");
            rc = VELMDiskGetCacheString("/dev/sata1", "serial", buf, 0);
            printf("size 0 %d 0x%04X [%s]\n", rc, QARNCErrGet(), buf);
            rc = VELMDiskGetCacheString("/dev/", "serial", buf, sizeof(buf));
            printf("empty %d 0x%04X [%s]\n", rc, QARNCErrGet(), buf);
            printf("null %d %d\n", VELMDiskGetCacheInt(nullptr, "x", &rc), VELMDiskGetCacheString("/dev/sata1", nullptr, buf, 8));
            // The returned FILE is open and belongs to the caller, who must fclose it.
            FILE *fp = VELMDiskGetCacheFile("/dev/sata1", "mask_serial");
            printf("file %s\n", fp != nullptr ? "open" : "none");
            if (fp != nullptr) {
                fclose(fp);
            }
            struct StrCase {
                const char *disk;
                int attr;
                int size;
            };
            // Codes print as Model 0, Serial 1, BundleSsd 2 and Type 3. BundleSsd and Type return
            // 1 with an empty text, and 4 is unknown, so it returns -1 and logs it.
            for (StrCase c : {StrCase{"/dev/sata1", DiskCacheSerial, 64}, StrCase{"/dev/sata1", DiskCacheModel, 512},
                              StrCase{"/dev/sata1", DiskCacheModel, 8}, StrCase{"/dev/sata1", DiskCacheBundleSsd, 64},
                              StrCase{"/dev/sata1", DiskCacheType, 64}, StrCase{"/dev/sata1", 4, 64},
                              StrCase{"sata1", DiskCacheSerial, 64}, StrCase{"/dev/", DiskCacheSerial, 64},
                              StrCase{"/dev/sata1", DiskCacheSerial, 0}}) {
                // The buffer is filled with 'q' and terminated, and the text is cut at the given
                // size. A getter that writes short therefore shows exactly what it wrote: a size
                // of 8 gives 7 'm's.
                memset(buf, 'q', sizeof(buf));
                buf[sizeof(buf) - 1] = '\0';
                int src = VELMDiskGetAttrStrFromCache(c.disk, c.attr, buf, c.size);
                // With a size of 0 the buffer says nothing, so "-" is printed instead; the
                // expected length is 1.
                std::string text = c.size > 0 ? std::string(buf, strnlen(buf, c.size)) : "-";
                printf("attr %s %d %d: %d %zu [%s]\n", c.disk, c.attr, c.size, src, text.size(),
                       text.size() > 20 ? "long" : text.c_str());
            }
            // The model cache accepts both "/dev/sata2" and a bare "sata2". sata3 has no cached
            // model, so it logs the path, returns -1 and keeps "kept".
            for (const char *d : {"/dev/sata2", "sata2", "/dev/", "", "/dev/sata3"}) {
                strcpy(buf, "kept");
                int mrc = VELMDiskModelCacheGet(d, buf, sizeof(buf));
                printf("model cache %s %d [%s]\n", d, mrc, buf);
            }
        },
        &syslog);
    EXPECT_EQ(out,
              "int /dev/sata1 mask_serial 0 1 0x0000\n"
              "int /dev/sata1 temperature 0 12 0x0000\n"
              "int /dev/sata1 sct_cmd_support -1 -7 0x0A00\n"
              "int /dev/sata1 type -1 -7 0x0700\n"
              "int /dev/sata1 vendor -1 -7 0x0700\n"
              "int sata1 mask_serial -1 -7 0x0700\n"
              "int /dev/ mask_serial -1 -7 0x0700\n"
              "int  mask_serial -1 -7 0x0700\n"
              "long 0 7814037168\n"
              "string 0 255\n"
              "serial 0 [ZA1234\n]\n"
              "cut 0 [ZA1]\n"
              "size 0 -1 0x0D00 [kept]\n"
              "empty -1 0x0700 [kept]\n"
              "null -1 -1\n"
              "file open\n"
              "attr /dev/sata1 1 64: 0 7 [ZA1234\n]\n"
              "attr /dev/sata1 0 512: 0 300 [long]\n"
              "attr /dev/sata1 0 8: 0 7 [mmmmmmm]\n"
              "attr /dev/sata1 2 64: 1 0 []\n"
              "attr /dev/sata1 3 64: 1 0 []\n"
              "attr /dev/sata1 4 64: -1 0 []\n"
              "attr sata1 1 64: -1 0 []\n"
              "attr /dev/ 1 64: -1 0 []\n"
              "attr /dev/sata1 1 0: -1 1 [-]\n"
              "model cache /dev/sata2 0 [Cached Model\n]\n"
              "model cache sata2 0 [Cached Model\n]\n"
              "model cache /dev/ -1 [kept]\n"
              "model cache  -1 [kept]\n"
              "model cache /dev/sata3 -1 [kept]\n");
    EXPECT_EQ(notLogged(syslog, {" Unknown cache file type: 4", " Failed ot parse device name from sata1",
                                 " Invalid input argument",
                                 " Failed to open cache file: /run/velmstorage/disks/sata3/model"}), kAllLogged);
}

}  // namespace
