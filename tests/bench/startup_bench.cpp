// Benchmark of the shipped program's start against the floor of any start:
// `updater -h` (the usage, then the end) and a program that does nothing,
// built as the shipped program is, started alternately in the sandbox
// appliance (the help still writes its start lines to the appliance's log,
// here on a tmpfs, and to syslog).  It prints the page faults and the time of each, and the
// ratios of the two.
//
//   startup_bench [rounds]      (default 200)
#include "sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

struct Cost {
    long faults = 0, faultsMin = 0, faultsMax = 0, us = 0, usMin = 0;
};

// The probe's line for `program`.
Cost costOf(const std::string &out, const std::string &program)
{
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, faults, us;
        Cost c;
        if (words >> name >> faults >> c.faults >> c.faultsMin >> c.faultsMax >> us >> c.us >> c.usMin &&
            name == program) {
            return c;
        }
    }
    throw std::runtime_error("no line for " + program + " in:\n" + out);
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
        sandbox::Appliance a;
        a.install(UPDATER_SHIPPED_BINARY, "/opt/updater");
        a.install(STARTUP_NOOP_PROGRAM, "/opt/startup-noop");
        a.install(STARTUP_PROBE_PROGRAM, "/opt/startup-probe");
        a.makeDir("/tmp/start");
        // The help's log line is synced to the disk: on a tmpfs the sync
        // costs nothing, so that the runs measure the start, not the disk.
        a.volume("/var/log", 1024);
        // Spawned, the faults are the program's own; forked, as a shell
        // starts it, the child's faults before the exec count too.
        for (const char *how : {"spawn", "fork"}) {
            sandbox::RunResult r = a.run({"/opt/startup-probe", how, std::to_string(rounds), "/opt/updater", "-h",
                                          "--", "/opt/startup-noop"},
                                         "/tmp/start", 600);
            if (r.status != 0) {
                throw std::runtime_error("the probe failed (" + std::to_string(r.status) + "): " + r.err);
            }
            const Cost help = costOf(r.out, "/opt/updater"), floor = costOf(r.out, "/opt/startup-noop");
            printf("%d starts each, alternating, %s\n", rounds, std::string(how) == "fork" ? "forked" : "spawned");
            printf("%-22s %8s %8s %8s %10s %10s\n", "", "faults", "min", "max", "median us", "min us");
            printf("%-22s %8ld %8ld %8ld %10ld %10ld\n", "updater -h", help.faults, help.faultsMin, help.faultsMax,
                   help.us, help.usMin);
            printf("%-22s %8ld %8ld %8ld %10ld %10ld\n", "static-PIE no-op", floor.faults, floor.faultsMin,
                   floor.faultsMax, floor.us, floor.usMin);
            printf("ratio: faults %.2f, median time %.2f, least time %.2f\n\n",
                   static_cast<double>(help.faults) / static_cast<double>(floor.faults),
                   static_cast<double>(help.us) / static_cast<double>(floor.us),
                   static_cast<double>(help.usMin) / static_cast<double>(floor.usMin));
        }
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
}
