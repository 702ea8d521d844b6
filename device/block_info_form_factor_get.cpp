/*
 * Turns the key lookup into a yes/no answer, with buf capped at 32 bytes.
 */
#include "block_info.h"

int VELMBlockInfoFormFactorGet(const char *device, char *buf)
{
    if (device == nullptr || buf == nullptr) {
        return 0;
    }
    return VELMBlockInfoGet("form_factor", buf, 32, device) == 0 ? 1 : 0;
}
