// The names that the tests of the HA files use unqualified: the planting of
// files in /tmp and the lock directory of ha_test_util.h, the runner and log
// search of the sandbox.  Included at file scope, the header declares them
// in the unnamed namespace of the test, as if the test had declared them
// itself.
#pragma once

#include "ha_test_util.h"

namespace {

using hatest::lockDir;
using hatest::plant;
using hatest::Planted;
using hatest::plantedName;
using sandbox::logged;
using sandbox::runPrinting;

}  // namespace
