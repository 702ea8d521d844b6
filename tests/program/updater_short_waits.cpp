// The test build of the program: the shipped program's libraries and entry,
// with every wait of the run shortened to a millisecond per second (the
// settle before a verification, the decompression polls, the reboot waits),
// so that the end-to-end tests need not wait in real time.  Built with the
// tests only: never installed, never used by the demo.
#include "updt.h"

int main(int argc, char *argv[])
{
    UPDTWaitMsSet(1);
    return UPDTMain(argc, argv);
}
