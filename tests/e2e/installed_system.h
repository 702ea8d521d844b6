// The installed system of the whole-update appliances (the end-to-end rigs
// and the benchmark): build 7400 of the model, whose system partition is
// large enough and cannot be resized.
#pragma once

#include "patch_paths.h"
#include "rig_script.h"
#include "sandbox.h"

namespace e2e {

inline void installedSystem7400(sandbox::Appliance &a)
{
    a.kernelEntry("velm_install_flag", "0");
    a.systemInfo({{"unique", kUnique}, {"os_name", "ORX"}});
    a.systemVersion({{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                     {"productversion", "7.1"}, {"buildnumber", "7400"}});
    a.fakeToolScript("/usr/sbin/sfdisk", rigScript("sfdisk.sh", {{"sectors", "4980480"}}));
}

}  // namespace e2e
