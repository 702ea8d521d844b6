/*
 * Sum of a 512-byte sector's bytes, wrapping modulo 256.
 */
#include "smartctl.h"

unsigned char VELMSmartctlSectorChecksum(const unsigned char *sector)
{
    unsigned char sum = 0;
    for (int i = 0; i < 512; i++) {
        sum = static_cast<unsigned char>(sum + sector[i]);
    }
    return sum;
}
