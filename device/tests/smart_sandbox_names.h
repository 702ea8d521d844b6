// The names that the sandbox tests of SMART, temperatures and disk status
// use unqualified: the runner and log search of the sandbox and the canned
// kernel's keys and answers.  Included at file scope, the header declares
// them in the unnamed namespace of the test, beside the test's own helpers.
#pragma once

#include "sandbox_print.h"
#include "smart_fixture.h"

namespace {

using sandbox::logged;
using sandbox::runPrinting;
using smarttest::Answer;
using smarttest::Ata;
using smarttest::Identify;
using smarttest::Scsi;
using smarttest::UseKernel;

}  // namespace
