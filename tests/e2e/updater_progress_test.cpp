// Every value that the progress file takes in a good run, in order, as the
// user interface reads them: the boot images' stage, the staging's, the
// final letter.  The run's process is traced (strace, each write to
// "/tmp/update.progress" with its text): the file is rewritten in place,
// so each write is the value it holds until the next.
#include "update_rig.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr char kProgressTrace[] = "/.sandbox/progress.trace";

// A value of the sequence: a fixed one, or where the decompression's polls
// write theirs (as many as it polled, none to many: C values below C 70).
struct Progress {
    std::string value;   // as the file holds it, "P:40:"; empty: the decompression's
};
const Progress kDecompression{""};

// A good run's progress values.
struct ProgressCase {
    const char *name;
    std::vector<std::string> options;
    bool skipFlash;   // "noflashupdate" in the patch
    std::vector<Progress> values;
};

std::ostream &operator<<(std::ostream &out, const ProgressCase &c)
{
    return out << c.name;
}

// The boot images' values: the end of the preparation, then the boot image
// steps (the install's pass writes P 60 once, its verification passing).
const std::vector<Progress> kBootImageValues = {{"A:10:"}, {"P:0:"},  {"P:10:"}, {"P:30:"}, {"P:40:"},
                                           {"P:60:"}, {"P:70:"}, {"P:80:"}, {"P:100:"}};

std::vector<Progress> progressJoined(std::vector<Progress> head, const std::vector<Progress> &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The staging of the system archive (decompressed: the volume has room),
// the commit, and the final letter, written by the completion and again
// as the run's last value.
const std::vector<Progress> kStagingValues = {{"C:0:"}, kDecompression, {"C:70:"}, {"C:100:"}, {"R:0:"}, {"R:0:"}};
// Nothing staged but what a small or a group update brings.
const std::vector<Progress> kNoArchiveValues = {{"C:0:"}, {"C:100:"}, {"R:0:"}, {"R:0:"}};

const ProgressCase kProgressCases[] = {
    {"WholeUpdate", {"-v", kVolume}, false, progressJoined(kBootImageValues, kStagingValues)},
    {"SmallUpdate", {"-r", kVolume}, false, progressJoined(kBootImageValues, kNoArchiveValues)},
    {"GroupUpdateFinishingWithS",
     {"-g", "-s", "-v", kVolume},
     false,
     progressJoined(kBootImageValues, {{"C:0:"}, {"C:100:"}, {"S:0:"}, {"S:0:"}})},
    // No value of stage A or P at all.
    {"NoFlashUpdate", {"-v", kVolume}, true, kStagingValues},
};

// The texts the run wrote to the progress file, as the trace shows them.
std::vector<std::string> writtenProgress(const std::string &trace)
{
    static const std::regex write(R"re(^write\(\d+</tmp/update\.progress>, "([^"]*)", (\d+)\) = (\d+)$)re");
    std::vector<std::string> values;
    for (const std::string &line : sandbox::splitLines(trace)) {
        std::smatch m;
        if (!std::regex_match(line, m, write)) {
            ADD_FAILURE() << "a write to the progress file that is not whole: " << line;
            continue;
        }
        EXPECT_EQ(m[2].str(), m[3].str()) << line;
        std::string text = m[1].str();
        size_t second = text.find(':', text.find(':') + 1);
        values.push_back(second == std::string::npos ? text : text.substr(0, second + 1));
    }
    return values;
}

// Whether the written values are the expected ones, in order; the
// decompression's stand for any number of C values below C 70.
bool progressMatches(const std::vector<std::string> &written, const std::vector<Progress> &want)
{
    static const std::regex polled(R"(C:([0-9]|[1-6][0-9]):)");
    size_t at = 0;
    for (const Progress &p : want) {
        if (p.value.empty()) {
            while (at < written.size() && std::regex_match(written[at], polled)) {
                ++at;
            }
            continue;
        }
        if (at >= written.size() || written[at] != p.value) {
            return false;
        }
        ++at;
    }
    return at == written.size();
}

std::string progressShown(const std::vector<std::string> &values)
{
    std::string out;
    for (const std::string &v : values) {
        out += v + " ";
    }
    return out;
}

std::string progressShown(const std::vector<Progress> &values)
{
    std::string out;
    for (const Progress &p : values) {
        out += (p.value.empty() ? std::string("[decompression] ") : p.value + " ");
    }
    return out;
}

class ProgressSequence : public ::testing::TestWithParam<ProgressCase>, public Rig {};

TEST_P(ProgressSequence, AGoodRunWritesEachValueOfItsStagesInOrder)
{
    const ProgressCase &c = GetParam();
    if (c.skipFlash) {
        patch_["noflashupdate"] = "skip";
    }
    layOutPatch();
    // The leak checker of the sanitizer build cannot work under a tracer.
    std::vector<std::string> argv = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-y",
                                     "-s", "64", "-e", "signal=none", "-e", "trace=write", "-P",
                                     "/tmp/update.progress", "-o", kProgressTrace};
    argv.push_back(std::string(kPatchDir) + "/updater");
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    RunResult r = a.run(argv, "/");
    log_ = allLines(r.syslog);
    ASSERT_EQ(r.status, 0) << log_ << r.err;
    const std::vector<std::string> written = writtenProgress(a.readFile(kProgressTrace));
    EXPECT_TRUE(progressMatches(written, c.values))
        << "written:  " << progressShown(written) << "\nexpected: " << progressShown(c.values);
    // The file holds the last of them.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(progressText(a), written.back());
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgressSequence, ::testing::ValuesIn(kProgressCases),
                         [](const ::testing::TestParamInfo<ProgressCase> &info) { return info.param.name; });

}  // namespace
