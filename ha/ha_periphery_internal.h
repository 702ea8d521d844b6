// Private helpers shared by the locks, the cluster manager commands and the
// configuration record.
#pragma once

#include <string>

namespace ha_periphery {

// Makes "/tmp/ha" (mode 0755) when missing and tells whether it may hold
// the locks and flags: a directory of root that only root can write.  A
// false answer has been logged.
bool lockDirReady();

}  // namespace ha_periphery
