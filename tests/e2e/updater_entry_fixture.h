// The program in its patch directory on a normal system, for the
// end-to-end tests of its entry and of its report files.
#pragma once

#include "sandbox.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::kPatchDir;

using sandbox::Appliance;
using sandbox::RunResult;

constexpr char kProgress[] = "/tmp/update.progress";

// A normal system (with "/initrd") and the program in its patch directory.
class UpdaterEntry : public ::testing::Test {
protected:
    UpdaterEntry() { appliance.install(UPDATER_BINARY, std::string(kPatchDir) + "/updater"); }

    RunResult updater(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {std::string(kPatchDir) + "/updater"};
        argv.insert(argv.end(), args.begin(), args.end());
        return appliance.run(argv, kPatchDir);
    }

    Appliance appliance;
};

}  // namespace
