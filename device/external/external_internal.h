// Private helpers of the disk listings by port.
#pragma once

#include "qarnc_err.h"
#include "qarnc_list.h"

namespace velm_external {

// Appends to *list the names of the disks that the n glob patterns find in
// /sys/block, those of the count port types given (every type but a
// blocked port's for none): 0, or -1 with noRoom logged at site when the
// patterns' list cannot be made, "VELMDiskPathGlobAndPortCheck fail!" when
// the disks cannot be listed.
int DisksOfPatterns(const char *const *patterns, int n, const int *types, int count, SzList **list,
                    const char *noRoom, QARNCLogSite site);

}  // namespace velm_external
