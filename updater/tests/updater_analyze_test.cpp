#include "updt.h"

#include <gtest/gtest.h>

namespace {

TEST(PartitionLine, FieldsOfTheListing)
{
    struct Case {
        const char *line;
        long long size;
        unsigned long long start;
        unsigned type;
    } cases[] = {
        {"/dev/sata1p1   8192 4980480 fd Linux raid autodetect\n", 4980480, 8192, 0xfd},
        {"/dev/sata1p3\t9000000\t1000\t83 Linux\n", 1000, 9000000, 0x83},
        {"/dev/sata1p1 2048 100 fd", -1, 0, 0},     // the type must be followed by a blank
        {"/dev/sata1p1 2048 100\n", -1, 0, 0},      // no type
        {"/dev/sata1p1 2048\n", -1, 0, 0},
        {"", -1, 0, 0},
        {"/dev/sata1p1 x2048 100 fd \n", -1, 0, 0},
        // signs and numbers out of range are no listing
        {"/dev/sata1p1 -2048 100 fd \n", -1, 0, 0},
        {"/dev/sata1p1 2048 +100 fd \n", -1, 0, 0},
        {"/dev/sata1p1 2048 100 -83 \n", -1, 0, 0},
        {"/dev/sata1p1 18446744073709551616 100 fd \n", -1, 0, 0},
        {"/dev/sata1p1 2048 9223372036854775808 fd \n", -1, 0, 0},
        {"/dev/sata1p1 2048 100 100000000 \n", -1, 0, 0},
        {"/dev/sata1p1 2048 100 0x83 \n", 100, 2048, 0x83},
    };
    for (const auto &c : cases) {
        unsigned long long start = 0;
        unsigned type = 0;
        EXPECT_EQ(UPDTParsePartitionLine(c.line, &start, &type), c.size) << c.line;
        if (c.size >= 0) {
            EXPECT_EQ(start, c.start) << c.line;
            EXPECT_EQ(type, c.type) << c.line;
        }
    }
}

TEST(BuildPhase, ComponentsAndWords)
{
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {nullptr, "1", 0},
        {"", "1", -1},
        {"1", "", 1},
        {"", "", 0},
        {"1.2", "1.2", 0},
        {"1.10", "1.9", 1},
        {"1.2", "1.2.1", -1},
        {"1.rc", "1.beta", 1},
        {"1.Alpha", "1.beta", -1},
        {"1.RC", "1.0", -1},
        {"1.word", "1.0", 0},
        {"7.1.2", "7.1.3", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTCompareBuildPhase(c.a, c.b), c.result) << (c.a ? c.a : "(null)") << " vs " << c.b;
    }
}

}  // namespace
