// The program's entry, end to end: start lines, help, bad options and the
// modes that end before the update run, run as root in the appliance.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using sandbox::Appliance;
using sandbox::RunResult;

constexpr char kPatchDir[] = "/upd@te";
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

TEST_F(UpdaterEntry, FactoryModeTakesTheSecondWordAsItsDirectory)
{
    // "-g -f /upd@te": the second word is "-f", which is no directory.
    RunResult r = updater({"-g", "-f", kPatchDir});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(sandbox::hasLine(r.syslog, R"(^updater\.cpp:[0-9]+ fail to chdir, errno = 2, No such file or directory)"))
        << sandbox::allLines(r.syslog);
}

TEST_F(UpdaterEntry, PlantedProgressLinkIsNotFollowed)
{
    appliance.writeFile("/tmp/victim", "precious");
    appliance.symlink("/tmp/victim", kProgress);
    RunResult r = updater({"-z"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(appliance.readFile("/tmp/victim"), "precious");
    struct stat st;
    ASSERT_EQ(lstat(appliance.host(kProgress).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
