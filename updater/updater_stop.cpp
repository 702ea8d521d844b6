// The stop signals of a run: each only notes the first signal, which the
// run notices at its step boundaries and its waits.  The stop's log line
// names the program's entry, where the appliance's log readers know it.
#include "qarnc_err.h"
#include "updt_stop.h"

#include <csignal>
#include <syslog.h>

namespace {

volatile sig_atomic_t gStopSignal = 0;

void noteStop(int sig)
{
    if (gStopSignal == 0) {
        gStopSignal = sig;
    }
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

}  // namespace

void UPDTStopSignalsCatch()
{
    static const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction sa = {};
    sa.sa_handler = noteStop;
    sigemptyset(&sa.sa_mask);
    // Waits for children resume after the note: a child is never left
    // running unwaited.
    sa.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) {
        sigaddset(&sa.sa_mask, sig);
    }
    for (int sig : kStopSignals) {
        struct sigaction old = {};
        // A signal ignored by whoever started the program (nohup, a
        // background job) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &sa, nullptr);
    }
}

bool UPDTStopNoticed()
{
    QARNC_LOG_SITE("updater.cpp");
    static bool logged = false;
    int sig = gStopSignal;
    if (sig == 0) {
        return false;
    }
    if (!logged) {
        logged = true;
        QARNC_LOG(LOG_ERR, "stopped by %s, the update fails at this step", signalName(sig));
    }
    return true;
}
