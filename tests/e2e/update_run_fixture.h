// The fixture of the update run's end-to-end tests: the whole-update
// appliance of the rig as a test, and the marker of a finished backup.
// The tests of one fixture stay in one file: in a unity build each file
// may be a translation unit of its own, with a fixture of its own.
#pragma once

#include "update_rig.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

namespace {

class UpdateRunTest : public ::testing::Test, public Rig {};

// The marker of a finished backup of a whole update on build 7400: every
// row the patch renews.
constexpr char kFullMarker[] = "7400\nzImage\nrd.gz\ngrub_cksum.velm\nhda1.tgz\nupdater\nVERSION\nchecksum.velm\n";

}  // namespace
