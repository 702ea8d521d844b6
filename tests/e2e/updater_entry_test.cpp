// The program's entry, end to end, run as root in the appliance: the start
// lines and the help, the refusals of the command line (bad options and
// arguments, a volume that is no existing directory, -f's directory taken
// from its second word), and the lock that lets one update run at a time.
#include "updater_entry_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST_F(UpdaterEntry, HelpPrintsTheNineLinesAfterTheStartLines)
{
    RunResult r = updater({"-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string help =
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
        " -g: for group update\n"
        " -v: specify an avaible volume for upgrade task.\n"
        " -x: decompress hda1.tgz to VelmUpgrade.tar, default to mv hda1.tgz to VelmUpgrade.tar.gz\n"
        " -d: specify an upd@ter path and check version of system on disk.\n"
        " -a: check the recover patch is available or not.\n"
        " -k: execute pre/post hook\n"
        " -f: update factory partition.\n"
        " -b: update bios.\n";
    // A banner may stand before the nine lines.
    ASSERT_GE(r.out.size(), help.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - help.size()), help);

    EXPECT_TRUE(sandbox::hasLine(r.syslog, R"(^updater\.cpp:[0-9]+ Start of the updater\.\.\.)")) << sandbox::allLines(r.syslog);
    EXPECT_TRUE(std::regex_match(appliance.readFile("/var/log/velmupdate.log"),
                                 std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t"
                                            "Start of the update\\.\\.\\.\n")))
        << appliance.readFile("/var/log/velmupdate.log");
    EXPECT_FALSE(appliance.exists(kProgress));
}

TEST_F(UpdaterEntry, OptionsAfterHelpAreNotRead)
{
    RunResult r = updater({"-h", "-z"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(appliance.exists(kProgress));
}

// Refusals of the command line: exit status 255, the progress "A" with -21
// where the option itself is bad, and the reason in syslog.
struct Refusal {
    std::vector<std::string> args;
    const char *progress;   // nullptr: no progress written
    const char *message;    // after "updater.cpp:<line> "
};

class UpdaterRefusal : public UpdaterEntry, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UpdaterRefusal, ExitsWith255)
{
    const Refusal &c = GetParam();
    RunResult r = updater(c.args);
    EXPECT_EQ(r.status, 255) << r.err;
    if (c.progress != nullptr) {
        EXPECT_EQ(appliance.readFile(kProgress), c.progress);
    } else {
        EXPECT_FALSE(appliance.exists(kProgress));
    }
    std::string pattern = R"(^updater\.cpp:[0-9]+ )" + std::regex_replace(c.message, std::regex(R"([.\[\]?/])"), "\\$&");
    EXPECT_TRUE(sandbox::hasLine(r.syslog, pattern + "$")) << pattern << "\n" << sandbox::allLines(r.syslog);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterRefusal,
    ::testing::Values(Refusal{{"-z"}, "A:-21:      ", "updater: invalid option [?]"},
                      Refusal{{"-v"}, "A:-21:      ", "updater: invalid option [?]"},
                      Refusal{{"-k", "foo"}, "A:-21:      ", "updater: invalid option for -k [pre/post]"},
                      Refusal{{"-d", "/volume1"}, nullptr, "Bad parameters: is network install: 0"},
                      // Arguments one character longer than their field are refused, never cut.
                      Refusal{{"-d", "/" + std::string(31, 'd')}, "A:-21:      ", "updater: invalid option [d]"},
                      Refusal{{"-v", "/" + std::string(31, 'v')}, "A:-21:      ", "updater: invalid option [v]"},
                      Refusal{{"-r", "/" + std::string(31, 'r')}, "A:-21:      ", "updater: invalid option [r]"},
                      Refusal{{"-a", "/" + std::string(31, 'a')}, "A:-21:      ", "updater: invalid option [a]"},
                      Refusal{{"-d", "/volume1", "-a", "/"}, nullptr, "Bad parameters: is network install: 0"}),
    // Names that stay the same from build to build (ctest keeps the run
    // times of the tests by name): the index and the words of the command.
    [](const ::testing::TestParamInfo<Refusal> &info) {
        std::string name = std::to_string(info.index);
        for (const std::string &arg : info.param.args) {
            std::string word;
            for (char c : arg) {
                if (isalnum(static_cast<unsigned char>(c))) {
                    word += c;
                }
            }
            name += "_" + word.substr(0, 8);
        }
        return name;
    });

// A volume is an existing directory named by an absolute path without
// control characters; any other is refused like one too long for its field,
// and the run makes no directory of that name.
TEST_F(UpdaterEntry, VolumeThatIsNoExistingDirectoryIsRefused)
{
    appliance.makeDir("/volume1\n");   // there, but its name holds a newline
    const std::vector<std::vector<std::string>> cases = {
        {"-v", ""}, {"-v", "."}, {"-v", "/volume1\n"}, {"-v", "/upd@te/updater"}, {"-v", "/volume9"},
        {"-r", "../upd@te"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + " '" + args[1] + "'");
        appliance.remove(kProgress);
        RunResult r = updater(args);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(appliance.readFile(kProgress), "A:-21:      ");
        std::string line = std::string(R"(^updater\.cpp:[0-9]+ updater: invalid option \[)") + args[0][1] + "\\]$";
        EXPECT_TRUE(sandbox::hasLine(r.syslog, line)) << sandbox::allLines(r.syslog);
        EXPECT_FALSE(appliance.exists("/volume9"));
    }
}

TEST_F(UpdaterEntry, FactoryModeTakesTheSecondWordAsItsDirectory)
{
    // "-g -f /upd@te": the second word is "-f", which is no directory.
    RunResult r = updater({"-g", "-f", kPatchDir});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(sandbox::hasLine(r.syslog, R"(^updater\.cpp:[0-9]+ fail to chdir, errno = 2, No such file or directory)"))
        << sandbox::allLines(r.syslog);
}

// One update at a time: the run, -f and -b take the lock before they write
// anything.  A lock that is held, or one that others could have planted or
// could change, ends the invocation at once with 21 and a line in syslog, and
// no report file is written.
TEST_F(UpdaterEntry, OnlyOneUpdateAtATime)
{
    const std::string dir = "/run/updater", lock = dir + "/update.lock";
    struct Case {
        const char *what;
        std::function<void(Appliance &)> arrange;
        const char *line;   // nullptr: the lock is taken (-f ends with 0)
        bool held = false;  // another process holds the lock meanwhile
    } cases[] = {
        {"a free lock", [](Appliance &) {}, nullptr},
        {"the lock again, left by the first", [](Appliance &) {}, nullptr},
        {"held by another process", [](Appliance &) {},
         "another update is running \\(/run/updater/update\\.lock is locked\\), this one ends at once; it is held by pid "
         "[0-9]+ \\(flock\\)",
         true},
        {"directory of another user",
         [&](Appliance &a) {
             a.remove(dir);
             a.makeDir(dir, 0700);
             ASSERT_EQ(chown(a.host(dir).c_str(), 1000, 1000), 0);
         },
         "cannot take the update lock /run/updater/update\\.lock: not root's own"},
        {"directory writable by all",
         [&](Appliance &a) {
             a.remove(dir);
             a.makeDir(dir, 0777);
             ASSERT_EQ(chmod(a.host(dir).c_str(), 0777), 0);
         },
         "cannot take the update lock .*: not root's own"},
        {"directory is a link", [&](Appliance &a) {
             a.remove(dir);
             a.makeDir("/tmp/elsewhere", 0700);
             a.symlink("/tmp/elsewhere", dir);
         },
         "cannot take the update lock .*: Not a directory"},
        {"lock file is a link",
         [&](Appliance &a) {
             a.remove(dir);
             a.makeDir(dir, 0700);
             a.writeFile("/tmp/victim", "precious");
             a.symlink("/tmp/victim", lock);
         },
         "cannot take the update lock .*: Too many levels of symbolic links"},
        {"lock file is a FIFO",
         [&](Appliance &a) {
             a.remove(lock);
             ASSERT_EQ(mkfifo(a.host(lock).c_str(), 0600), 0);
         },
         "cannot take the update lock .*: not root's own"},
        {"lock file of another user",
         [&](Appliance &a) {
             a.remove(lock);
             a.writeFile(lock, "", 0600);
             ASSERT_EQ(chown(a.host(lock).c_str(), 1000, 1000), 0);
         },
         "cannot take the update lock .*: not root's own"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(appliance);
        appliance.remove(kProgress);
        appliance.remove("/var/log/velmupdate.log");
        std::string command = std::string(kPatchDir) + "/updater -f " + kPatchDir;
        if (c.held) {
            command = "flock " + lock + " " + command;
        }
        RunResult r = appliance.run({"/bin/sh", "-c", command}, kPatchDir);
        std::string log = sandbox::allLines(r.syslog);
        if (c.line == nullptr) {
            EXPECT_EQ(r.status, 0) << log;
            EXPECT_TRUE(appliance.exists("/var/log/velmupdate.log"));
            continue;
        }
        EXPECT_EQ(r.status, 21) << log;
        EXPECT_TRUE(sandbox::hasLine(r.syslog, std::string(R"(^updater\.cpp:[0-9]+ )") + c.line + "$")) << log;
        EXPECT_FALSE(sandbox::hasLine(r.syslog, "Start of the updater")) << log;
        EXPECT_FALSE(appliance.exists("/var/log/velmupdate.log"));
        EXPECT_FALSE(appliance.exists(kProgress));
    }
    EXPECT_EQ(appliance.readFile("/tmp/victim"), "precious");
}

}  // namespace
