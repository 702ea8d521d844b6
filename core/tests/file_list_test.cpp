/*
 * Table-driven checks of the one-line matcher QARNCFileLineMatch, the directory lister
 * QARNCFileEnumDir and the line reader QARNCFileReadLines. The ListDir fixture gives each test its
 * own temporary directory and a fresh list, and items() reads the list back as strings. Failure
 * checks first clear the thread's error record with QARNCErrSet(0, nullptr, 0), so QARNCErrGet
 * shows what that one call left.
 */
#include "qarnc.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class ListDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        list_ = QARNCSzListAlloc(512);
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override { QARNCSzListFree(list_); }
    std::string path(const std::string &name) const { return tmp_ / name; }
    void file(const std::string &name, const std::string &content = "") { testutil::spit(path(name), content); }
    // Sorted by default because a directory yields its entries in no fixed order; pass false to
    // see where appended items landed.
    std::vector<std::string> items(bool sorted = true) const
    {
        std::vector<std::string> v;
        for (int i = 0; i < list_->nItem; ++i) {
            v.push_back(QARNCSzListGet(list_, i));
        }
        if (sorted) {
            std::sort(v.begin(), v.end());
        }
        return v;
    }

    testutil::TempDir tmp_;
    // Members are built in declaration order, so tmp_ exists before this reference binds to its
    // path.
    const std::string &dir_ = tmp_.path();
    SzList *list_ = nullptr;
};

using Names = std::vector<std::string>;

TEST(FileLineMatch, PositionsCaseAndComments)
{
    // The rows show that an empty pattern matches, that a suffix match allows one trailing newline
    // ("abc\n" ends with "bc") but looks only at the end of the whole text, that a text starting
    // with '#' or ';' never matches while " #abc" does, and that MatchIgnoreCase folds "ß" to
    // "SS".
    const struct {
        const char *text, *pattern;
        int flags, want;
    } cases[] = {
        {"abc", "b", 0, 1},
        {"abc", "", 0, 1},
        {"abc", "x", 0, 0},
        {"abc", "ab", MatchPrefix, 1},
        {"abc", "bc", MatchPrefix, 0},
        {"abc", "bc", MatchSuffix, 1},
        {"abc\n", "bc", MatchSuffix, 1},
        {"abc\n", "c\n", MatchSuffix, 0},
        {"ab\ncd\n", "b", MatchSuffix, 0},
        {"ab\ncd\n", "cd", MatchSuffix, 1},
        {"bc", "abc", MatchSuffix, 0},
        {"#abc", "#", 0, 0},
        {";abc", "abc", 0, 0},
        {" #abc", "#", 0, 1},
        {"Hello", "hELLO", MatchIgnoreCase, 1},
        {"Hello", "hELLO", 0, 0},
        {"Hello", "LO", MatchIgnoreCase | MatchSuffix, 1},
        {"straße", "STRASSE", MatchIgnoreCase, 1},
        {"Straße", "strasse", MatchIgnoreCase | MatchPrefix, 1},
        // U+0149 upper-cases to two characters that take three bytes.
        {"x\xC5\x89y", "\xC5\x89", MatchIgnoreCase, 1},
        {"abc", "\xC5\x89\xC5\x89\xC5\x89\xC5\x89\xC5\x89\xC5\x89", MatchIgnoreCase, 0},
        {"abc", "\xC5\x89", MatchIgnoreCase | MatchSuffix, 0},
        {"abc", "\xC5\x89", MatchIgnoreCase | MatchPrefix, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QARNCFileLineMatch(c.text, c.pattern, c.flags), c.want)
            << '"' << c.text << "\" \"" << c.pattern << "\" " << c.flags;
    }
}

// Bad arguments give 0, the same answer as a real miss, so only BadParameter in the record tells
// them apart.
TEST(FileLineMatch, BadArgumentsNeverMatch)
{
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileLineMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileLineMatch("a", nullptr, 0), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileLineMatch("a", "a", -1), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

// Besides the files, the directory holds a directory named sub.txt, a link, a dangling link and a
// FIFO. Flags 0 list the same as EnumDirs | EnumFiles, the link counts as a file, the dangling
// link and the FIFO never appear, and a pattern without EnumFiles also picks sub.txt.
TEST_F(ListDir, ListsByKindAndPattern)
{
    file("a.txt");
    file("B.TXT");
    file("c.log");
    ASSERT_EQ(mkdir(path("sub.txt").c_str(), 0755), 0);
    ASSERT_EQ(symlink("c.log", path("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);

    const struct {
        const char *pattern;
        int flags;
        Names want;
    } cases[] = {
        {nullptr, 0, {"B.TXT", "a.txt", "c.log", "link", "sub.txt"}},
        {nullptr, EnumDirs | EnumFiles, {"B.TXT", "a.txt", "c.log", "link", "sub.txt"}},
        {nullptr, EnumDirs, {"sub.txt"}},
        {nullptr, EnumFiles, {"B.TXT", "a.txt", "c.log", "link"}},
        {".txt", EnumFiles | MatchSuffix, {"a.txt"}},
        {".txt", EnumFiles | MatchSuffix | MatchIgnoreCase, {"B.TXT", "a.txt"}},
        {".txt", MatchSuffix, {"a.txt", "sub.txt"}},
        {"c", MatchPrefix, {"c.log"}},
    };
    for (const auto &c : cases) {
        // Cleared for each row because the lister appends to what the list holds.
        QARNCSzListClear(list_);
        int n = QARNCFileEnumDir(dir_.c_str(), c.pattern, &list_, c.flags);
        EXPECT_EQ(n, (int)c.want.size()) << (c.pattern ? c.pattern : "(none)") << " " << c.flags;
        EXPECT_EQ(items(), c.want) << (c.pattern ? c.pattern : "(none)") << " " << c.flags;
    }
}

TEST_F(ListDir, AppendsToWhatTheListHolds)
{
    file("one");
    ASSERT_GE(QARNCSzListPush(&list_, "before"), 0);
    // The return is the list's total, 2: the pushed "before" plus the one file, with "before" kept
    // first.
    EXPECT_EQ(QARNCFileEnumDir(dir_.c_str(), nullptr, &list_, 0), 2);
    EXPECT_EQ(items(false), (Names{"before", "one"}));
}

TEST_F(ListDir, EnumFailures)
{
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileEnumDir(path("missing").c_str(), nullptr, &list_, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(QARNCFileEnumDir(nullptr, nullptr, &list_, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileEnumDir(dir_.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileEnumDir(dir_.c_str(), nullptr, &list_, -1), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST_F(ListDir, ReadsLinesInPieces)
{
    // The 1500-byte line comes back as 1023 bytes, then the other 477 with its newline; blank
    // lines stay as "\n" items and a last line without a newline gets none.
    std::string longLine(1500, 'x');
    file("text", "one\n\ntwo\n" + longLine + "\nlast");
    ASSERT_EQ(QARNCFileReadLines(path("text").c_str(), &list_), 0);
    EXPECT_EQ(items(false), (Names{"one\n", "\n", "two\n", std::string(1023, 'x'),
                                   std::string(477, 'x') + "\n", "last"}));

    file("empty");
    QARNCSzListClear(list_);
    EXPECT_EQ(QARNCFileReadLines(path("empty").c_str(), &list_), 0);
    EXPECT_EQ(list_->nItem, 0);
}

TEST_F(ListDir, ReadLinesFailures)
{
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileReadLines(path("missing").c_str(), &list_), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    // A directory opens, but cannot be read.
    EXPECT_EQ(QARNCFileReadLines(dir_.c_str(), &list_), -1);
    EXPECT_EQ(QARNCFileReadLines(nullptr, &list_), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    // A null list gives BadParameter even though the path is also missing, which on its own gives
    // OpenFailed.
    SzList *none = nullptr;
    EXPECT_EQ(QARNCFileReadLines(path("missing").c_str(), &none), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

}  // namespace
