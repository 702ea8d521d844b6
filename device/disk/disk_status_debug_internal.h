// The integer values of the disk status debugging override.
#pragma once

#include "velm_common.h"

// The value of key (read into cbValue bytes) converted with strtol in base;
// 1 with *value, 0 when absent or out of range, -1.
int VELMDiskStatusDebugIntGet(const char *disk, const char *key, int cbValue, int base, int *value);
