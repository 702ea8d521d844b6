// The markers by which the programs know that the appliance's node runs HA,
// and whether it is the pair's active node: the hooks, the pre-check and the
// update run all ask for them.
#pragma once

#include "sandbox.h"

namespace sandbox {

inline constexpr char kHaRunning[] = "/tmp/.ha.running";
inline constexpr char kHaActive[] = "/tmp/ha_role_active";

// This node runs HA; the active node unless said otherwise.
inline void haNode(Appliance &a, bool active = true)
{
    a.writeFile(kHaRunning, "");
    if (active) {
        a.writeFile(kHaActive, "");
    }
}

}  // namespace sandbox
