// Identify Controller data of an NVMe disk, for the tests' disks and the
// fuzz harnesses' seeds alike: PCI vendor at 0, serial at 4, model at 24,
// firmware at 64, each padded with blanks.
#pragma once

#include <string>

namespace slottest {

inline std::string NVMeIdentifyBlock(const std::string &head, const std::string &model, const std::string &fw)
{
    std::string block(4096, '\0');
    block.replace(0, head.size(), head);
    block.replace(4, 20, std::string("SN0001") + std::string(14, ' '));
    block.replace(24, 40, model + std::string(40 - model.size(), ' '));
    block.replace(64, 8, fw + std::string(8 - fw.size(), ' '));
    return block;
}

}  // namespace slottest
