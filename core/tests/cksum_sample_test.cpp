/*
 * Checks QARNCCksumSample, which reads up to four bytes of a file and reports the offset it used,
 * the sum of those bytes and the file size. The position goes in as a stored value (offset plus
 * size, or -1 to let the function choose) and comes back as the plain offset. Each file is filled
 * with counting bytes, so every sum shows exactly which bytes were read. Files without content get
 * fixed answers, symbolic links are sampled by their stored offset, and bad input gives distinct
 * error codes.
 */
#include "qarnc.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SampleDir : public ::testing::Test {
protected:
    // Writes content to name in the per-test temporary directory, replacing any earlier file of
    // that name, and returns its full path.
    std::string file(const std::string &name, const std::string &content)
    {
        testutil::spit(tmp_ / name, content);
        return tmp_ / name;
    }
    testutil::TempDir tmp_;
    // Declared after tmp_, so tmp_ already exists when this reference is bound.
    const std::string &dir_ = tmp_.path();
};

struct Sample {
    int rc;
    int64_t position, sum, size;
};

Sample sample(const std::string &path, int64_t position)
{
    // The -7 values make it visible if the call leaves sum or size unwritten.
    Sample s{0, position, -7, -7};
    s.rc = QARNCCksumSample(path.c_str(), &s.position, &s.sum, &s.size);
    return s;
}

// Bytes 0..n-1 hold the values 1..n, so a sum tells which bytes were read.
std::string counting(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.push_back(static_cast<char>(i + 1));
    }
    return s;
}

TEST_F(SampleDir, StoredPositionPicksFourBytesInsideTheFile)
{
    const struct {
        int size;
        int64_t stored;   // offset + size
        int64_t offset;   // the offset actually used
    } cases[] = {
        {10, 10 + 2, 2},    // room for four bytes: used as is
        {10, 10 + 6, 6},    // the last four bytes
        {10, 10 + 7, 3},    // too close to the end: four back
        {10, 10 + 9, 5},
        {5, 5 + 2, 1},      // offset 3 or below: the last four bytes
        {4, 4 + 1, 0},
        {4, 4 + 0, 0},
        {3, 3 + 1, 0},      // shorter than four bytes: the whole file
        {2, 2 + 0, 0},
        {1, 1 + 0, 0},
    };
    // With size 10 and stored 17, offset 7 leaves only three bytes, so offset 3 is used and the
    // sum is 4+5+6+7=22.
    for (const auto &c : cases) {
        std::string path = file("f", counting(c.size));
        Sample s = sample(path, c.stored);
        ASSERT_EQ(s.rc, 0) << c.size << " " << c.stored;
        EXPECT_EQ(s.size, c.size);
        EXPECT_EQ(s.position, c.offset) << c.size << " " << c.stored;
        int64_t want = 0;
        for (int64_t i = c.offset; i < c.offset + 4 && i < c.size; ++i) {
            want += i + 1;
        }
        EXPECT_EQ(s.sum, want) << c.size << " " << c.stored;
    }
}

TEST_F(SampleDir, WriterPositionReadsBackTheSameBytes)
{
    for (int size : {1, 2, 3, 4, 5, 6, 7, 8, 9, 1000}) {
        std::string path = file("f", counting(size));
        // Passing -1 makes the function choose the offset; feeding that offset plus the size back
        // must land on the same four bytes, checked again in every round.
        for (int round = 0; round < 20; ++round) {
            Sample w = sample(path, -1);
            ASSERT_EQ(w.rc, 0);
            Sample r = sample(path, w.position + w.size);
            ASSERT_EQ(r.rc, 0) << size;
            EXPECT_EQ(r.position, w.position) << size;
            EXPECT_EQ(r.sum, w.sum) << size;
        }
    }
}

TEST_F(SampleDir, FixedValuesForFilesWithoutContent)
{
    std::string empty = file("empty", "");
    // The empty file, the FIFO and /dev/null each get their own fixed position and sum, whatever
    // position was stored.
    Sample e = sample(empty, 12345);
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.size, 0);
    EXPECT_EQ(e.position, 0);
    EXPECT_EQ(e.sum, 2767);

    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Sample f = sample(fifo, 1);   // the stored position is not used
    EXPECT_EQ(f.rc, 0);
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(f.position, 51);
    EXPECT_EQ(f.sum, 1824);

    Sample c = sample("/dev/null", 0);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.position, 130);
    EXPECT_EQ(c.sum, 1814);
}

TEST_F(SampleDir, LinksAreSampledByTheirOffsetAlone)
{
    std::string link = dir_ + "/link";
    ASSERT_EQ(symlink("twelve-chars", link.c_str()), 0);
    // The size is the twelve characters of the link's target text, and 17 minus 12 gives offset 5.
    Sample s = sample(link, 12 + 5);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.size, 12);
    EXPECT_EQ(s.position, 5);
    EXPECT_EQ(s.sum, 5);
}

TEST_F(SampleDir, Failures)
{
    std::string path = file("f", counting(10));
    // These stored values are below the size, so they would give a negative offset.
    EXPECT_EQ(sample(path, 9).rc, VelmErrBadSamplePos);
    EXPECT_EQ(sample(path, 0).rc, VelmErrBadSamplePos);
    EXPECT_EQ(sample(dir_ + "/missing", -1).rc, VelmErrStatFailed);
    // Far beyond the end: nothing there to read.
    EXPECT_EQ(sample(path, 10 + 100).rc, VelmErrReadFailed);
    int64_t v = -1;
    EXPECT_EQ(QARNCCksumSample(nullptr, &v, &v, &v), VelmErrBadParameter);
    EXPECT_EQ(QARNCCksumSample(path.c_str(), &v, nullptr, &v), VelmErrBadParameter);
}

}  // namespace
