#include "banner_internal.h"
#include "child_process.h"
#include "qarnc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unicode/udata.h>
#include <unicode/utypes.h>

namespace {

TEST(UnicodeCollator, OpenedOnceAndKept)
{
    UCollator *first = QARNCUnicodeOpenCollator();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QARNCUnicodeOpenCollator(), first);
}

TEST(UnicodeUtf8StrCaseCmp, Table)
{
    struct {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"a", "A", 0},
        {"\xc3\x9f", "SS", 0},                  // sharp s
        {"stra\xc3\x9f" "e", "STRASSE", 0},
        {"\xcf\x83", "\xce\xa3", 0},            // small and capital sigma
        {"\xc3\xa4", "\xc3\x84", 0},            // a and A with diaeresis
        // The root collation, not the byte order: accented letters beside
        // their base letter, scripts in their order, punctuation first.
        {"\xc3\xa4", "b", -1},                  // a with diaeresis before b
        {"z", "\xc3\xa4", 1},
        {"\xc3\xa9", "f", -1},                  // e with acute
        {"\xc3\xb1", "o", -1},                  // n with tilde
        {"\xc3\xb8", "p", -1},                  // o with stroke
        {"resume", "r\xc3\xa9sum\xc3\xa9", -1},  // the accents decide last
        {"\xcf\x89", "z", 1},                   // Greek after Latin
        {"\xd0\xb6", "\xcf\x89", 1},            // Cyrillic after Greek
        {"\xe3\x81\x82", "\xe3\x82\xa2", -1},   // Hiragana a before Katakana a
        {"\xe6\x97\xa5", "\xe3\x82\xa2", 1},    // Han after Kana
        {"_", "a", -1},
        {"\xef\xac\x81", "fi", 0},               // the fi ligature upper-cases to FI
        {"\xc4\xb1", "I", 0},                   // dotless i upper-cases to I
        {"a", "b", -1},
        {"B", "a", 1},
        {"", "", 0},
        {"", "a", -1},
        {"ab", "a", 1},
        {"\xff", "a", -2},
        {"a", "\xc3", -2},                      // cut-off sequence
        {"\xed\xa0\x80", "a", -2},              // encoded surrogate
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QARNCUnicodeUtf8StrCaseCmp(c.a, c.b), c.expected) << c.a << " / " << c.b;
        if (c.expected == -2) {
            EXPECT_EQ(QARNCErrGet(), VelmErrUnicode);
        }
    }
    EXPECT_EQ(QARNCUnicodeUtf8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(QARNCUnicodeUtf8StrCaseCmp("a", nullptr), -2);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

// The program carries only the root collation data of ICU, and the tests
// run with the same cut: the collator's data is there, a locale's is not.
TEST(UnicodeData, OnlyTheRootCollationDataIsLinked)
{
    ASSERT_NE(QARNCUnicodeOpenCollator(), nullptr);
    UErrorCode status = U_ZERO_ERROR;
    UDataMemory *root = udata_open(nullptr, "icu", "coll/ucadata", &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    udata_close(root);
    const char *others[][2] = {{"res", "root"}, {"res", "coll/root"}, {"res", "coll/de"}, {"icu", "cnvalias"}};
    for (const auto &item : others) {
        status = U_ZERO_ERROR;
        UDataMemory *other = udata_open(nullptr, item[0], item[1], &status);
        EXPECT_TRUE(U_FAILURE(status)) << item[1];
        if (other != nullptr) {
            udata_close(other);
        }
    }
}

constexpr char kCollatorChildVariable[] = "QARNC_TEST_COLLATOR_CHILD";

// A fresh process (this test program exec'ed again) whose first Unicode call
// compares two texts; its exit status says whether the collator ordered them.
[[maybe_unused]] const bool kCollatorChild = [] {
    if (getenv(kCollatorChildVariable) == nullptr) {
        return false;
    }
    _exit(QARNCUnicodeUtf8StrCaseCmp("\xc3\xa4", "b") == -1 ? 0 : 1);
}();

// ICU looks for data files in the folder that ICU_DATA names before it
// looks at its linked data; the core library's collator never lets it.
TEST(UnicodeData, DataFilesNamedByTheEnvironmentAreNotRead)
{
    testutil::TempDir dir;
    const std::string coll = dir.path() + "/" U_ICUDATA_NAME "/coll";
    ASSERT_EQ(mkdir((dir.path() + "/" U_ICUDATA_NAME).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(coll.c_str(), 0755), 0);
    testutil::spit(coll + "/ucadata.icu", "not the collation data");
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, coll.c_str(), IN_OPEN | IN_ACCESS), 0);
    int status = testutil::inChild([&dir] {
        setenv("ICU_DATA", dir.path().c_str(), 1);
        setenv(kCollatorChildVariable, "1", 1);
        execl("/proc/self/exe", "core_tests", static_cast<char *>(nullptr));
        return 127;
    });
    EXPECT_EQ(status, 0);
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof(events)), 0) << "the data file in ICU_DATA was opened";
    close(watch);
}

TEST(UnicodeUtf8StrUpper, BufferBoundaries)
{
    struct {
        const char *src;
        const char *upper;
    } cases[] = {
        {"abc", "ABC"},
        {"stra\xc3\x9f" "e", "STRASSE"},
        {"\xce\x90", "\xce\x99\xcc\x88\xcc\x81"}, // one letter upper-cases to three
        {"x\xf0\x9f\x98\x80y", "X\xf0\x9f\x98\x80Y"},
    };
    for (const auto &c : cases) {
        const int length = static_cast<int>(strlen(c.upper));
        EXPECT_EQ(QARNCUnicodeUtf8StrUpper(c.src, nullptr, 0), length) << c.src;
        char dst[32];
        memset(dst, 'x', sizeof dst);
        EXPECT_EQ(QARNCUnicodeUtf8StrUpper(c.src, dst, length + 1), length);
        EXPECT_STREQ(dst, c.upper);
        // One byte short of the terminator: empty, but the length is still told.
        memset(dst, 'x', sizeof dst);
        EXPECT_EQ(QARNCUnicodeUtf8StrUpper(c.src, dst, length), length);
        EXPECT_STREQ(dst, "");
        EXPECT_EQ(QARNCUnicodeUtf8StrUpper(c.src, dst, 1), length);
        EXPECT_STREQ(dst, "");
    }

    char dst[4] = "xyz";
    EXPECT_EQ(QARNCUnicodeUtf8StrUpper("", dst, 4), 0);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(QARNCUnicodeUtf8StrUpper("", nullptr, 0), 0);
    EXPECT_EQ(QARNCUnicodeUtf8StrUpper("a\xff", dst, 4), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrUnicode);
    EXPECT_EQ(QARNCUnicodeUtf8StrUpper(nullptr, dst, 4), -1);
    EXPECT_EQ(QARNCUnicodeUtf8StrUpper("a", dst, -1), -1);
    EXPECT_EQ(QARNCUnicodeUtf8StrUpper("a", nullptr, 4), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST(UnicodeUtf16StrUpper, GrowsATooSmallOrExactlyFullBuffer)
{
    struct {
        const char16_t *src;
        int capacity;
        const char16_t *upper;
    } cases[] = {
        {u"abc", 4, u"ABC"},
        {u"abc", 3, u"ABC"}, // fits only without its terminator
        {u"abc", 1, u"ABC"},
        {u"\u00df", 2, u"SS"},
        {u"\u00df", 1, u"SS"},
        {u"", 1, u""},
    };
    for (const auto &c : cases) {
        auto *buf = static_cast<char16_t *>(malloc(sizeof(char16_t) * c.capacity));
        const int length = static_cast<int>(std::char_traits<char16_t>::length(c.upper));
        EXPECT_EQ(QARNCUnicodeUtf16StrUpper(c.src, &buf, c.capacity), length) << c.capacity;
        EXPECT_EQ(std::u16string(buf, length), std::u16string(c.upper));
        EXPECT_EQ(buf[length], u'\0') << "always terminated";
        free(buf);
    }

    auto *buf = static_cast<char16_t *>(malloc(sizeof(char16_t) * 4));
    EXPECT_EQ(QARNCUnicodeUtf16StrUpper(nullptr, &buf, 4), -1);
    EXPECT_EQ(QARNCUnicodeUtf16StrUpper(u"a", nullptr, 4), -1);
    EXPECT_EQ(QARNCUnicodeUtf16StrUpper(u"a", &buf, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    free(buf);
}

std::string bannerFor(const char *date)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    qarncBannerWrite(out, date);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

TEST(BannerPrint, YearOfTheBuildDate)
{
    EXPECT_EQ(bannerFor("Jan  5 2024"), "ORX updater, Copyright (c) 2000-2024 ORX. All rights reserved.\n");
    EXPECT_EQ(bannerFor("Dec 31 1999"), "ORX updater, Copyright (c) 2000-1999 ORX. All rights reserved.\n");
    EXPECT_EQ(bannerFor("2024"), "");
    EXPECT_EQ(bannerFor(""), "");

    testing::internal::CaptureStdout();
    QARNCBannerPrint();
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    const std::regex banner("ORX updater, Copyright \\(c\\) 2000-[0-9]{4} ORX\\. All rights reserved\\.\n");
    EXPECT_TRUE(std::regex_match(printed, banner)) << printed;
}

} // namespace
