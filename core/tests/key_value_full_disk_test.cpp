// The writers on a volume that fills up: the old file must stay whole and no
// temporary file may stay behind; a log line that is not kept is a failure.  The small volume exists only inside the
// sandbox appliance's own mount namespace.
#include "qarnc.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const std::string kOld = "a=1\n" + std::string(3000, '#') + "\nb=2\n";   // one 4 KB page
const std::string kBig(6000, 'v');   // a value that does not fit beside it

// Runs fn in the appliance; fn returns the writer's result, printed with the
// error record.
std::string runWriter(sandbox::Appliance &a, int (*fn)())
{
    sandbox::RunResult r = a.runFunction([fn] {
        QARNCErrSet(0, nullptr, 0);   // the child inherits the test's record
        int result = fn();
        printf("%d 0x%04X\n", result, QARNCErrGet());
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// A writer of a hash given the value that does not fit: its result.
int withBigValue(int (*writer)(SzHash *))
{
    SzHash *h = QARNCSzHashAlloc(0);
    QARNCSzHashSetValue(&h, "c", kBig.c_str());
    int r = writer(h);
    QARNCSzHashFree(h);
    return r;
}

class FullVolume : public ::testing::Test {
protected:
    sandbox::Appliance a;
    void SetUp() override
    {
        a.volume("/volume1", 8);   // two pages: the old file and one more
        a.writeFile("/volume1/conf", kOld, 0640);
    }
    void expectUntouched()
    {
        EXPECT_EQ(a.readFile("/volume1/conf"), kOld);
        sandbox::RunResult ls = a.run({"/bin/ls", "-A", "/volume1"});
        EXPECT_EQ(ls.out, "conf\n");
    }
};

TEST_F(FullVolume, SetKeyValueLeavesTheFile)
{
    EXPECT_EQ(runWriter(a, [] { return QARNCFileSetKeyValue("/volume1/conf", "c", kBig.c_str(), nullptr); }),
              "-1 0x0B00\n");
    expectUntouched();

    // A small change still fits and goes through.
    EXPECT_EQ(runWriter(a, [] { return QARNCFileSetKeyValue("/volume1/conf", "b", "3", nullptr); }), "1 0x0000\n");
    std::string expected = kOld.substr(0, kOld.size() - 2) + "3\n";
    EXPECT_EQ(a.readFile("/volume1/conf"), expected);
}

TEST_F(FullVolume, SetKeyValueCreatesNothingOnFailure)
{
    EXPECT_EQ(runWriter(a, [] { return QARNCFileSetKeyValue("/volume1/new", "c", kBig.c_str(), nullptr); }),
              "-1 0x0B00\n");
    expectUntouched();
}

TEST_F(FullVolume, SetKeysLeavesTheFile)
{
    EXPECT_EQ(runWriter(a,
                        [] {
                            return withBigValue(
                                [](SzHash *set) { return QARNCFileSetKeys("/volume1/conf", set, nullptr, nullptr); });
                        }),
              "-1 0x0B00\n");
    expectUntouched();
}

TEST_F(FullVolume, SetPairLeavesTheFile)
{
    EXPECT_EQ(runWriter(a,
                        [] {
                            return withBigValue([](SzHash *h) { return QARNCFileSetPair("/volume1/conf", h, nullptr); });
                        }),
              "-1 0x0B00\n");
    expectUntouched();
}

TEST(FullVolumeLog, ErrorLogLineThatDoesNotReachTheDiskFails)
{
    sandbox::Appliance a;
    a.volume("/volume1", 4);
    a.writeFile("/volume1/fill", std::string(4096, 'f'));   // no page left
    // The short line sits in the stream's buffer until the flush fails.
    EXPECT_EQ(runWriter(a, [] { return QARNCErrorLogSet("/volume1/log", "one line"); }), "-1 0x0B00\n");
    EXPECT_EQ(a.readFile("/volume1/log"), "");
}

}  // namespace
