#include "block_info.h"
#include "sata.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Decimal text; text that does not begin with a number gives 0.
int Decimal(const char *text)
{
    long value = strtol(text, nullptr, 10);
    return value < INT_MIN ? INT_MIN : (value > INT_MAX ? INT_MAX : static_cast<int>(value));
}

// A decimal number read from the device's block info, or -1 when the key
// cannot be read.
int NumberKey(const char *key, const char *device)
{
    char value[4096];
    if (VELMBlockInfoGet(key, value, sizeof(value), device) != 0) {
        return -1;
    }
    return Decimal(value);
}

}  // namespace

void VELMSataBlockInfoGet(SataBlockInfo *info, const char *device)
{
    if (info == nullptr || device == nullptr) {
        return;
    }
    char value[4096];
    if (VELMBlockInfoGet("pciepath", value, sizeof(value), device) == 0) {
        memcpy(info->pciePath, value, strlen(value) + 1);
    }
    info->ataPortNo = NumberKey("ata_port_no", device);
    info->phy = NumberKey("phy", device);
    if (VELMBlockInfoGet("is_velm_pmp", value, sizeof(value), device) == 0) {
        info->isVelmPmp = Decimal(value);
    }
    info->pmpLink = NumberKey("pmp_link", device);
    info->emid = NumberKey("EMID", device);
}
