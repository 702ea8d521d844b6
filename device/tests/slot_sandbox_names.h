// The names that the sandbox tests of slots, ports and disks use unqualified:
// the runner and log search of the sandbox and the nodes of a model device
// tree.  Included at file scope, the header declares them in the unnamed
// namespace of the test, where the test's own helpers live beside them (and
// overload them) as if the test had declared them itself.
#pragma once

#include "sandbox_print.h"
#include "slot_fixture.h"

namespace {

using sandbox::logged;
using sandbox::runPrinting;
using slottest::Ahci;
using slottest::Bay;
using slottest::Cells;
using slottest::Node;
using slottest::Str;

}  // namespace
