/*
 * Unit tests for the updater's parsing helpers. They cover a partition-listing line split into
 * size, start and hex type, the ordering of two build-phase strings, the four extract sizes in a
 * patch's VERSION file, and reading that file through a directory descriptor that is already open.
 * Each test runs a table of cases or a small lambda through one function, then compares the return
 * value and the outputs. The patch tests write VERSION into a temporary directory first, so that
 * file exists before UPDTGetPatchInfo or UPDTGetPatchInfoAt reads it.
 */
#include "updt.h"

#include "core/tests/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(PartitionLine, FieldsOfTheListing)
{
    // size is the expected return, with -1 for a refused line. In the first row the second field,
    // 8192, comes back as start and the third, 4980480, as the return. The type field is read as
    // hex, so "fd" gives 0xfd, and a leading "0x" is accepted as well.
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
    // start and type are checked only for accepted lines; after a refusal their contents are not
    // looked at.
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
    // result is the expected sign of UPDTCompareBuildPhase. Numeric parts compare by value (1.10
    // after 1.9), and an equal prefix with fewer parts is smaller. rc ranks above beta, and Alpha
    // below it. RC ranks below a numeric 0, while an unlisted word such as "word" ties with 0. A
    // null first string compares equal, and an empty string sorts below a non-empty one.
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
        // A null char pointer cannot be streamed, so the failure message prints "(null)" in its
        // place.
        EXPECT_EQ(UPDTCompareBuildPhase(c.a, c.b), c.result) << (c.a ? c.a : "(null)") << " vs " << c.b;
    }
}

// A size that is negative or no plain decimal number counts as missing: the
// patch information is refused with the patch version code.
TEST(PatchInfoSizes, NegativeOrNonNumericSizeIsMissing)
{
    // The four size keys that every VERSION in this test carries; each one is spoiled in turn.
    const char *keys[] = {"extractsize", "packageextractsize", "indexdbextractsize", "velmhdpackimgextractsize"};
    // Every value here must be refused. The list covers a sign (including the most negative long
    // long), letters, trailing letters, an empty value, a leading blank, a plus sign and a hex
    // prefix.
    const char *values[] = {"-9223372036854775808", "-1", "abc", "12abc", "", " 12", "+12", "0x10"};
    testutil::TempDir dir;
    // Writes VERSION with fixed identity lines and the four sizes. The chosen key gets value, and
    // each other key gets the next counter. With key "extractsize", the other three read 1, 2, 3.
    // The lambda returns rc, code and the four sizes, joined by blanks.
    auto patch = [&dir, &keys](const char *key, const char *value) {
        std::string text = "unique=\"orx_x86_64_nas4bay\"\nmajorversion=\"7\"\nminorversion=\"2\"\n"
                           "buildphase=\"0\"\nbuildnumber=\"7500\"\n";
        int n = 1;
        for (const char *k : keys) {
            text += std::string(k) + "=\"" + (k == key ? value : std::to_string(n++)) + "\"\n";
        }
        testutil::spit(dir / "VERSION", text);
        PatchInfo info;
        int code = 0;
        int rc = UPDTGetPatchInfo(dir.path().c_str(), &info, &code);
        return std::to_string(rc) + " " + std::to_string(code) + " " + std::to_string(info.extractsize) + " " +
               std::to_string(info.packageextractsize) + " " + std::to_string(info.indexdbextractsize) + " " +
               std::to_string(info.velmhdpackimgextractsize);
    };
    // With no key chosen, the counter gives 1, 2, 3, 4, and both rc and code are 0.
    EXPECT_EQ(patch("", ""), "0 0 1 2 3 4");
    // Leading zeros still count as plain decimal: "0012" reads as 12, and the other three take 1,
    // 2, 3.
    EXPECT_EQ(patch("extractsize", "0012"), "0 0 12 1 2 3");
    for (const char *key : keys) {
        for (const char *value : values) {
            std::string got = patch(key, value);
            // rfind at position 0 tests for a prefix. rc must be -1 and code must be the
            // patch-version code; whatever the sizes hold afterwards is ignored.
            EXPECT_EQ(got.rfind("-1 " + std::to_string(UpdaterExitPatchVersionBad) + " ", 0), 0u)
                << key << "=" << value << ": " << got;
        }
    }
}

// The patch's VERSION read through the directory's descriptor: whatever is
// put at the directory's path afterwards, and a link at the file's name,
// change nothing that is read; the log lines still name the path.
TEST(PatchInfoAt, ReadThroughTheDirectoryOnly)
{
    testutil::TempDir dir;
    // A complete VERSION in which only the build number varies, so the number read back shows
    // which file was opened.
    auto version = [](const char *build) {
        return std::string("unique=\"orx_x86_64_nas4bay\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                           "buildnumber=\"") +
               build + "\"\nextractsize=\"1\"\npackageextractsize=\"2\"\nindexdbextractsize=\"3\"\n"
                       "velmhdpackimgextractsize=\"4\"\n";
    };
    const std::string patch = dir / "patch";
    ASSERT_EQ(mkdir(patch.c_str(), 0755), 0);
    testutil::spit(patch + "/VERSION", version("7500"));
    // The descriptor is opened before the rename. It keeps referring to that same directory, which
    // is then called away.
    QARNCFd held(open(patch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(rename(patch.c_str(), (dir / "away").c_str()), 0);
    // A second directory with build 7600 now sits at the original path.
    ASSERT_EQ(mkdir(patch.c_str(), 0755), 0);
    testutil::spit(patch + "/VERSION", version("7600"));
    PatchInfo info;
    int code = 0;
    // Through the held descriptor the old file (7500) is read, even though the path is passed too;
    // reading by path gives the new one (7600).
    EXPECT_EQ(UPDTGetPatchInfoAt(held.get(), patch.c_str(), &info, &code), 0);
    EXPECT_EQ(info.buildnumber, 7500);
    EXPECT_EQ(UPDTGetPatchInfo(patch.c_str(), &info, &code), 0);
    EXPECT_EQ(info.buildnumber, 7600);

    // VERSION in the held directory becomes a relative symlink to the moved file. The read through
    // the descriptor must refuse it with the patch-version code rather than follow it.
    ASSERT_EQ(rename((dir / "away/VERSION").c_str(), (dir / "away/real").c_str()), 0);
    ASSERT_EQ(symlink("real", (dir / "away/VERSION").c_str()), 0);
    code = 0;
    EXPECT_EQ(UPDTGetPatchInfoAt(held.get(), patch.c_str(), &info, &code), -1);
    EXPECT_EQ(code, UpdaterExitPatchVersionBad);
}

}  // namespace
