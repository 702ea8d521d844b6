// Expansion units' port-multiplier chips in the sandbox appliance: a host's
// info and GPIO files under "/sys/class/scsi_host", and the appliance whose
// runs print what the unit code did.
#pragma once

#include "velm.h"

#include "sandbox_print.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace eboxtest {

inline std::string HostDir(int n)
{
    return "/sys/class/scsi_host/host" + std::to_string(n) + "/";
}

// Host n's chip as its info file tells it, with an empty GPIO file beside it.
inline void Host(sandbox::Appliance &a, int n, const sandbox::KeyValues &info)
{
    a.keyValueFile(HostDir(n) + "velm_pm_info", info);
    a.writeFile(HostDir(n) + "velm_pm_gpio", "");
}

// The info of a chip: its model, place and error state ("": no such line).
inline sandbox::KeyValues Chip(const std::string &deviceId, const std::string &unique, const std::string &emid,
                               const std::string &errorHandle = "no")
{
    sandbox::KeyValues info = {{"deviceid", deviceId}, {"vendorid", "1b4b"}, {"EMID", emid}, {"Unique", unique}};
    if (!errorHandle.empty()) {
        info.push_back({"error_handle", errorHandle});
    }
    return info;
}

// An appliance with the BIOS device and no host yet; each run sets the
// test's seams in its own process (inRun) before the code under test.
class EBoxAppliance : public ::testing::Test {
protected:
    EBoxAppliance()
    {
        a.writeFile(VELM_BIOS_DEVICE, "");
        a.makeDir("/sys/class/scsi_host");
    }

    virtual void inRun() const = 0;

    std::string run(const std::function<void()> &fn, std::vector<std::string> *syslog = nullptr)
    {
        return sandbox::runPrinting(
            a,
            [this, &fn] {
                inRun();
                fn();
            },
            syslog);
    }

    sandbox::Appliance a;
};

}  // namespace eboxtest
