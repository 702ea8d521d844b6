// The test build of the program: the shipped program's libraries and entry,
// with every wait of the run shortened (the settle before a verification,
// the decompression polls, the reboot waits), so that the end-to-end tests
// need not wait in real time.  A wait lasts a millisecond per second, or as
// many milliseconds as UPDATER_TEST_WAIT_MS says for the runs that must be
// caught inside a wait.  UPDATER_TEST_POINT_PROGRAM names a program that
// the run starts at each of its test points, with the point's name as its
// argument (a test stops or kills the run from there).  Built with the
// tests only: never installed, never used by the demo; the shipped program
// reads no environment.
#include "qarnc_proc.h"
#include "updt_settings.h"
#include "updt_wait.h"

#include <cstdlib>

namespace {

const char *gPointProgram = nullptr;

void runPointProgram(const char *point)
{
    QARNCExecl(gPointProgram, ExecInPlaceFlags, point, static_cast<const char *>(nullptr));
}

}  // namespace

int main(int argc, char *argv[])
{
    long msPerSecond = 1;
    if (const char *text = std::getenv("UPDATER_TEST_WAIT_MS")) {
        char *end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value >= 1 && value <= 1000) {
            msPerSecond = value;
        }
    }
    UPDTWaitMsSet(msPerSecond);
    if ((gPointProgram = std::getenv("UPDATER_TEST_POINT_PROGRAM")) != nullptr) {
        UPDTTestPointSet(runPointProgram);
    }
    return UPDTMain(argc, argv);
}
