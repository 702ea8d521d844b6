// Disks for the SMART, temperature and status tests: a canned kernel behind
// the disk ioctl function, answering by command, and the sandbox files of
// one disk (block entry, device state, host driver, device node).
#pragma once

#include "velm.h"

#include "sandbox.h"
#include "slot_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <scsi/sg.h>
#include <string>
#include <syslog.h>

namespace smarttest {

// Keys of the canned answers: an ATA command with its feature register, or
// a SCSI operation with its page byte.
inline int Ata(int command, int feature = 0)
{
    return command << 8 | feature;
}
inline int Scsi(int op, int page = 0)
{
    return 0x10000 | op << 8 | page;
}

struct Answer {
    int rc = 0;                 // the ioctl's result (-1 with EIO)
    std::string data;           // the bytes handed back (up to 512)
};

// The kernel of one run (the sandbox runs each function in a child).
struct Kernel {
    std::map<int, Answer> answers;   // absent: the ioctl fails with EIO
    std::map<int, int> calls;
    int total = 0;                   // commands sent
};
inline Kernel &TheKernel()
{
    static Kernel k;
    return k;
}

inline int FakeIoctl(int fd, unsigned long request, void *arg)
{
    (void)fd;
    Kernel &k = TheKernel();
    if (request == 0x030D) {   // no cached identity
        errno = EINVAL;
        return -1;
    }
    k.total++;
    if (arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int key = -1;
    unsigned char *out = nullptr;
    size_t room = 512;
    if (request == 0x031F) {
        auto *buf = static_cast<unsigned char *>(arg);
        key = Ata(buf[0], buf[2]);
        out = buf + 4;
    } else if (request == 0x2285) {
        auto *hdr = static_cast<sg_io_hdr_t *>(arg);
        key = hdr->cmdp[0] == 0x85 ? Ata(hdr->cmdp[14], hdr->cmdp[4]) : Scsi(hdr->cmdp[0], hdr->cmdp[2]);
        out = static_cast<unsigned char *>(hdr->dxferp);
        room = hdr->dxfer_len;
        hdr->status = 0;
        hdr->host_status = 0;
        hdr->driver_status = 0;
        hdr->sb_len_wr = 0;
    } else if (request == 1) {
        auto *buf = static_cast<unsigned char *>(arg);
        key = Ata(buf[8 + 6], buf[8 + 8]);
        out = buf + 8 + 6;
    }
    k.calls[key]++;
    auto it = k.answers.find(key);
    if (it == k.answers.end() || it->second.rc != 0) {
        errno = EIO;
        return it == k.answers.end() ? -1 : it->second.rc;
    }
    size_t n = std::min(room, it->second.data.size());
    if (out != nullptr && n > 0) {
        memcpy(out, it->second.data.data(), n);
    }
    return 0;
}

// Installs the canned kernel in the running process.
inline void UseKernel(const std::map<int, Answer> &answers)
{
    TheKernel() = Kernel();
    TheKernel().answers = answers;
    VELMDiskIoctlSet(FakeIoctl);
}

// An ATA text field as IDENTIFY holds it: two characters a word, the first
// in the high byte, padded with blanks.
inline void PutAtaText(std::string &block, size_t offset, size_t len, const std::string &text)
{
    std::string padded = text;
    padded.resize(len, ' ');
    for (size_t i = 0; i + 1 < len; i += 2) {
        block[offset + i] = padded[i + 1];
        block[offset + i + 1] = padded[i];
    }
}

// An IDENTIFY block; with sum the integrity byte 0xA5 and a checksum
// (good or, with badSum, off by one).
inline std::string Identify(const std::string &serial, const std::string &fw, bool sum = false, bool badSum = false)
{
    std::string block(512, '\0');
    PutAtaText(block, 20, 20, serial);
    PutAtaText(block, 46, 8, fw);
    if (sum) {
        block[510] = static_cast<char>(0xA5);
        unsigned char s = 0;
        for (int i = 0; i < 511; i++) {
            s = static_cast<unsigned char>(s + static_cast<unsigned char>(block[i]));
        }
        block[511] = static_cast<char>(static_cast<unsigned char>(-s) + (badSum ? 1 : 0));
    }
    return block;
}

// SMART data with the given attributes (id, raw bytes 0-5).
inline std::string SmartValues(const std::vector<std::pair<int, std::string>> &attrs)
{
    std::string block(512, '\0');
    size_t at = 2;
    for (const auto &a : attrs) {
        block[at] = static_cast<char>(a.first);
        block[at + 3] = 100;
        block.replace(at + 5, 6, a.second);
        at += 12;
    }
    return block;
}

// A SATA disk behind host hostN whose driver is `driver`: block entry,
// "running" device state (or `state`), rotational queue flag, block info
// naming bay 1..n of the tree, device node as a plain file.
inline void SataDisk(sandbox::Appliance &a, const std::string &name, int n, const std::string &driver,
                     const std::string &state = "running\n")
{
    std::string id = std::to_string(n);
    std::string controller = "/sys/devices/pci0000:00/ctl-" + name;
    std::string dev = slottest::SataDeviceDir(controller, n);
    slottest::SysDisk(a, name, dev, {{"pciepath", "00:17.0"}, {"ata_port_no", id}});
    if (!state.empty()) {
        a.writeFile(dev + "/state", state);
    }
    a.writeFile(controller + "/ata" + id + "/host" + id + "/scsi_host/host" + id + "/proc_name", driver + "\n");
    a.writeFile(dev + "/block/" + name + "/queue/rotational", "1\n");
    a.writeFile("/dev/" + name, "");
}

// The model tree with bays 1..count on one AHCI controller.
inline void Bays(sandbox::Appliance &a, int count)
{
    using slottest::Cells;
    using slottest::Node;
    using slottest::Str;
    std::vector<Node> nodes;
    for (int i = 1; i <= count; i++) {
        nodes.push_back(Node{"internal_slot@" + std::to_string(i), {},
                             {Node{"ahci", {Str("pcie_root", "00:17.0"), Cells("ata_port", {uint32_t(i)})}, {}}}});
    }
    slottest::WriteModelTree(a, nodes);
}

// Open descriptors of the running process (the log socket opened first, so
// that the first message does not count).
inline int OpenFds()
{
    syslog(LOG_DEBUG, "counting descriptors");
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return -1;
    }
    while (readdir(d) != nullptr) {
        n++;
    }
    closedir(d);
    return n;
}

}  // namespace smarttest
