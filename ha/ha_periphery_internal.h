// Private helpers shared by the locks, the cluster manager commands and the
// configuration record.
#pragma once

#include <string>

namespace ha_periphery {

// Makes "/tmp/ha" root's own directory (mode 0755; another user's entry
// there is moved aside) and tells whether it may now hold the locks and
// flags.  A false answer has been logged.
bool lockDirReady();

}  // namespace ha_periphery
