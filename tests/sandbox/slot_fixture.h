// Model device trees built in the test with libfdt's sequential writer, and
// disks laid out in the appliance's /sys the way the kernel shows them.
#pragma once

#include "nvme_identify_block.h"
#include "sandbox.h"

#include <libfdt.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace slottest {

struct Prop {
    std::string name;
    std::string bytes;   // as stored in the blob
};

// A string property, stored with its terminator.
inline Prop Str(const std::string &name, const std::string &value)
{
    return {name, value + std::string(1, '\0')};
}

// A property of big-endian 32-bit cells.
inline Prop Cells(const std::string &name, const std::vector<uint32_t> &cells)
{
    std::string bytes;
    for (uint32_t c : cells) {
        fdt32_t be = cpu_to_fdt32(c);
        bytes.append(reinterpret_cast<const char *>(&be), sizeof(be));
    }
    return {name, bytes};
}

struct Node {
    std::string name;
    std::vector<Prop> props;
    std::vector<Node> children;
};

// An AHCI controller's node: its PCIe root and ATA port.
inline Node Ahci(const std::string &root, uint32_t port)
{
    return Node{"ahci", {Str("pcie_root", root), Cells("ata_port", {port})}, {}};
}

// A bay behind a port multiplier: the unit's EMID and the link.
inline Node Bay(const char *name, uint32_t emid, uint32_t link)
{
    return Node{name, {}, {Node{"libata", {Cells("EMID", {emid}), Cells("pmp_link", {link})}, {}}}};
}
// The same, named as an expansion unit's numbered slot.
inline Node Bay(int number, uint32_t emid, uint32_t link)
{
    return Bay(("pmp_slot@" + std::to_string(number)).c_str(), emid, link);
}

namespace detail {

inline void Check(int rc, const char *what)
{
    if (rc != 0) {
        throw std::runtime_error(std::string("libfdt ") + what + ": " + fdt_strerror(rc));
    }
}

inline void Write(void *fdt, const Node &node)
{
    Check(fdt_begin_node(fdt, node.name.c_str()), "begin_node");
    for (const Prop &p : node.props) {
        Check(fdt_property(fdt, p.name.c_str(), p.bytes.data(), static_cast<int>(p.bytes.size())), "property");
    }
    for (const Node &child : node.children) {
        Write(fdt, child);
    }
    Check(fdt_end_node(fdt), "end_node");
}

}  // namespace detail

// The blob of a tree whose root holds the given nodes.
inline std::string Blob(const std::vector<Node> &rootNodes)
{
    std::vector<char> buf(1 << 16);
    void *fdt = buf.data();
    detail::Check(fdt_create(fdt, static_cast<int>(buf.size())), "create");
    detail::Check(fdt_finish_reservemap(fdt), "finish_reservemap");
    detail::Write(fdt, Node{"", {}, rootNodes});
    detail::Check(fdt_finish(fdt), "finish");
    return std::string(buf.data(), fdt_totalsize(fdt));
}

inline void WriteModelTree(sandbox::Appliance &a, const std::vector<Node> &rootNodes)
{
    a.writeFile("/var/run/model.dtb", Blob(rootNodes));
}

// The path from the directory `from` to `to`, both absolute.
inline std::string RelativeLink(const std::string &from, const std::string &to)
{
    std::string up;
    for (char c : from) {
        if (c == '/') {
            up += "../";
        }
    }
    return up + to.substr(1);
}

// A block device entry: the directory blockDir with "dev", its "device"
// link (relative to blockDir) and "/sys/block/<name>" as a relative link to
// blockDir.
inline void SysBlock(sandbox::Appliance &a, const std::string &name, const std::string &blockDir,
                     const std::string &deviceLink, const std::string &dev = "259:0")
{
    a.makeDir(blockDir);
    a.writeFile(blockDir + "/dev", dev + "\n");
    a.symlink(deviceLink, blockDir + "/device");
    a.makeDir("/sys/block");
    a.symlink(RelativeLink("/sys/block", blockDir), "/sys/block/" + name);
}

// A disk named name whose device directory is deviceDir (under
// "/sys/devices"): its block directory deviceDir/block/<name> with "dev",
// "/sys/block/<name>" as a relative link to it, "device" leading back to
// deviceDir, and the block info in deviceDir/velm_block_info (none when
// blockInfo is empty).
inline void SysDisk(sandbox::Appliance &a, const std::string &name, const std::string &deviceDir,
                    const sandbox::KeyValues &blockInfo, const std::string &dev = "8:0")
{
    SysBlock(a, name, deviceDir + "/block/" + name, "../..", dev);
    if (!blockInfo.empty()) {
        a.keyValueFile(deviceDir + "/velm_block_info", blockInfo);
    }
}

// The device directory of a SATA disk behind a controller directory:
// ATA port, host, target and device.
inline std::string SataDeviceDir(const std::string &controllerDir, int n)
{
    std::string id = std::to_string(n);
    return controllerDir + "/ata" + id + "/host" + id + "/target" + id + ":0:0/" + id + ":0:0:0";
}

// A SATA disk on ATA port 1 of a controller of its own.
inline void Disk(sandbox::Appliance &a, const std::string &name, const sandbox::KeyValues &info)
{
    SysDisk(a, name, SataDeviceDir("/sys/devices/pci0000:00/ctl-" + name, 1), info);
}

// An NVMe disk of 1 TB in an internal slot of the model device tree under
// PCIe root `root`; the fake NVMe tool answers its identify data from
// "/.sandbox/nvme/".
inline void NVMeDisk(sandbox::Appliance &a, const std::string &name, const std::string &root, const std::string &block)
{
    std::string ctrl = name.substr(0, name.find('n', 4));
    std::string nvmeDir = "/sys/devices/pci0000:00/" + root + "/0000:0a:00.0/nvme/" + ctrl;
    SysBlock(a, name, nvmeDir + "/" + name, "..");
    a.keyValueFile(nvmeDir + "/velm_block_info", {{"pciepath", root + ",0000:0a:00.0"}});
    a.writeFile(nvmeDir + "/" + name + "/size", "1953525168\n");
    a.writeFile(nvmeDir + "/" + name + "/queue/logical_block_size", "512\n");
    a.writeFile(nvmeDir + "/" + name + "/queue/rotational", "0\n");
    a.writeFile("/.sandbox/nvme/" + name + ".--id-ctrl", block);
}

}  // namespace slottest
