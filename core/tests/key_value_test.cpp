/*
 * Table-driven tests of the key/value line format. Each case runs in a fresh temporary folder.
 * Parameterized cases fix how QARNCFileGetKeyValue reads lines and how QARNCFileSetKeyValue
 * rewrites a file. Direct tests cover buffer sizes and bad arguments, the scan-to-last mode,
 * QARNCFileLineKeyMatch on one line, and the case-insensitive check. They also cover the owner and
 * mode a rewritten file keeps, the keys and values that are refused, and a write-then-read round
 * trip.
 */
#include "qarnc.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testutil::slurp;
using testutil::spit;
using testutil::TempDir;

// A test name made of the case's description.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    // gtest names allow only letters, digits and underscores, so every other character becomes
    // '_': "key only" becomes "key_only".
    std::string n;
    for (const char *p = info.param.name; *p; ++p) {
        n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return n;
}

struct ReadCase {
    const char *name;
    const char *content;
    const char *key;
    int result;          // length + 1, 0 absent
    const char *value;   // when found
};

// "k=" counts as absent, but "k= " is found with an empty value. One pair of outer quotes is
// removed after trimming, and a lone quote stays. "=unique=x" yields key "unique".
const ReadCase kReadCases[] = {
    {"key only", "k\n", "k", 0, nullptr},
    {"key and equals", "k=\n", "k", 0, nullptr},
    {"blank value is empty", "k= \n", "k", 1, ""},
    {"quoted with blanks", "k=\" a b \"\n", "k", 6, " a b "},
    {"two quotes", "k=\"\"\n", "k", 1, ""},
    {"one quote", "k=\"\n", "k", 2, "\""},
    {"further equals belong to the value", "a=b=c\n", "a", 4, "b=c"},
    {"semicolon comment", ";k=1\nk=2\n", "k", 2, "2"},
    {"hash comment", "#k=1\nk=2\n", "k", 2, "2"},
    {"blank before hash is no comment", " #k=1\n", "#k", 2, "1"},
    {"blank before hash keeps the hash in the key", " #k=1\n", "k", 0, nullptr},
    {"bare key before key=value", "k\nk=v\n", "k", 0, nullptr},
    {"last line without newline", "x=1\nk=last", "k", 5, "last"},
    {"blanks around key and value", "  k \t=  v v  \n", "k", 4, "v v"},
    {"first duplicate wins", "k=1\nk=2\n", "k", 2, "1"},
    {"key from a later field", "=unique=x\n", "unique", 2, "x"},
    {"case sensitive", "K=v\n", "k", 0, nullptr},
    {"carriage return trimmed", "k=v\r\n", "k", 2, "v"},
    {"quotes inside a trimmed value", "k =  \"v\"  \n", "k", 2, "v"},
    {"prefix is no match", "kk=v\nk=w\n", "k", 2, "w"},
    {"empty file", "", "k", 0, nullptr},
    {"section header is an ordinary line", "[net]\nk=v\n", "k", 2, "v"},
};

// A case as the test listing shows it: its description, not its bytes.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class GetKeyValue : public ::testing::TestWithParam<ReadCase> {};

TEST_P(GetKeyValue, ReadsLikeTheOtherProgramsOfTheSystem)
{
    const ReadCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, c.content);
    char buf[64];
    // The buffer is filled with 'Z' so a not-found call can be seen to leave it untouched.
    memset(buf, 'Z', sizeof buf);
    QARNCErrSet(0, nullptr, 0);
    int r = QARNCFileGetKeyValue(path.c_str(), c.key, buf, sizeof buf, 0);
    EXPECT_EQ(r, c.result);
    if (c.result > 0) {
        EXPECT_STREQ(buf, c.value);
        // A null buffer of size 0 asks for the size alone and gets the same result.
        EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), c.key, nullptr, 0, 0), c.result);
    } else {
        EXPECT_EQ(QARNCErrGet(), VelmErrKeyNotFound);
        EXPECT_EQ(buf[0], 'Z');
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, GetKeyValue, ::testing::ValuesIn(kReadCases),
                         caseName<ReadCase>);

TEST(GetKeyValueBuffer, SizeBoundariesAndArguments)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, "a=1\nk=abcde\n");
    char buf[16];

    memset(buf, 'Z', sizeof buf);
    // 6 bytes are exactly "abcde" plus its terminator.
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", buf, 6, 0), 6);
    EXPECT_STREQ(buf, "abcde");

    memset(buf, 'Z', sizeof buf);
    // One byte short fails outright, and nothing is written, not even a truncated prefix.
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", buf, 5, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBufferTooSmall);
    for (char ch : buf) {
        EXPECT_EQ(ch, 'Z');
    }
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", nullptr, 0, 0), 6);

    // A null buffer is allowed only with size 0.
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", nullptr, 5, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    // A negative last argument is refused.
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, -1), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCFileGetKeyValue(nullptr, "k", buf, sizeof buf, 0), -1);
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), nullptr, buf, sizeof buf, 0), -1);
    EXPECT_EQ(QARNCFileGetKeyValue((dir / "none").c_str(), "k", buf, sizeof buf, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    // A folder opens but cannot be read: a failure, not an absent key.
    EXPECT_EQ(QARNCFileGetKeyValue(dir.path().c_str(), "k", buf, sizeof buf, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrReadFailed);
}

TEST(GetKeyValueBuffer, LongLinesAndTheLastMatch)
{
    TempDir dir;
    std::string path = dir / "conf";
    std::string big(100000, 'x');
    // k appears three times: with "first", with a 100000-character value, and with "last".
    spit(path, "pad=" + big + "\nk=first\nk=" + big + "\nk=last\n");
    std::string out(big.size() + 1, '\0');
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "pad", out.data(), out.size(), 0),
              static_cast<int>(big.size()) + 1);
    EXPECT_EQ(std::string(out.c_str()), big);

    char buf[16];
    // With a last argument of 1 the scan goes past the first match. It skips the long value that
    // would not fit in 16 bytes and returns "last", length 4 plus one.
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 1), 5);
    EXPECT_STREQ(buf, "last");
    // Scanning on, a line without value ends the scan.
    spit(path, "k=one\nk=\nk=three\n");
    EXPECT_EQ(QARNCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 1), 4);
    EXPECT_STREQ(buf, "one");
}

TEST(LineKeyMatch, TestsTheKeyOfOneLine)
{
    struct {
        const char *line, *key;
        int match;
    } cases[] = {
        {"k=v\n", "k", 1},       {" k =v\n", "k", 1},  {"k\n", "k", 1},     {"=k=v\n", "k", 1},
        {"#k=v\n", "k", 0},      {";k=v\n", "k", 0},   {" #k=v\n", "#k", 1}, {"kk=v\n", "k", 0},
        {"k=v\n", "K", 0},       {"\"k\"=v\n", "k", 1}, {"=\n", "k", 0},
    };
    // The line is copied because the call writes into it.
    for (const auto &c : cases) {
        std::string copy = c.line;
        EXPECT_EQ(QARNCFileLineKeyMatch(copy.data(), c.key), c.match) << c.line;
    }
    char line[] = "key = value\n";
    EXPECT_EQ(QARNCFileLineKeyMatch(line, "key"), 1);
    EXPECT_STREQ(line, "key ");   // cut at '=', the key not trimmed in place
    // A null line fails with bad-parameter and counts as no match.
    EXPECT_EQ(QARNCFileLineKeyMatch(nullptr, "k"), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCFileLineKeyMatch(line, nullptr), 0);
}

TEST(CheckKeyValue, ComparesIgnoringCase)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, "support_x=\"YES\"\nempty=\nlong=" + std::string(600, 'y') + "\n");
    // The quotes are removed before the comparison, which ignores case, so "YES" matches "yes".
    EXPECT_EQ(QARNCFileCheckKeyValue(path.c_str(), "support_x", "yes", 0), 1);
    EXPECT_EQ(QARNCFileCheckKeyValue(path.c_str(), "support_x", "no", 1), 0);
    // The last argument is returned when the key is absent or its value is empty.
    EXPECT_EQ(QARNCFileCheckKeyValue(path.c_str(), "absent", "yes", 7), 7);
    EXPECT_EQ(QARNCFileCheckKeyValue(path.c_str(), "empty", "yes", 5), 5);
    EXPECT_EQ(QARNCFileCheckKeyValue(path.c_str(), "long", "yes", 5), 0);   // does not fit
    // A missing file gives 0, not the default.
    EXPECT_EQ(QARNCFileCheckKeyValue((dir / "none").c_str(), "support_x", "yes", 5), 0);
    EXPECT_EQ(QARNCFileCheckKeyValue(path.c_str(), "support_x", nullptr, 5), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

// after is the whole file expected once key is set to value. A null format gives the plain
// key=value line.
struct WriteCase {
    const char *name;
    const char *before;
    const char *key;
    const char *value;
    const char *format;
    const char *after;
};

// The first matching line keeps its text before '=' and later lines with the same key are dropped.
// A new line is appended only when none matched. A key found in a later field is written back as
// key=value.
const WriteCase kWriteCases[] = {
    {"replaces the first and drops duplicates", "a=1\nk=old\nb=2\n  k =x\nk=y\nc=3\n", "k", "new", nullptr,
     "a=1\nk=new\nb=2\nc=3\n"},
    {"keeps the line's key text", "  k =old\n", "k", "new", nullptr, "  k =new\n"},
    {"keeps comments", "#k=1\n;k=2\nk=3\n", "k", "new", nullptr, "#k=1\n;k=2\nk=new\n"},
    {"appends", "a=1\n", "k", "v", nullptr, "a=1\nk=v\n"},
    {"appends after a line without newline", "a=1", "k", "v", nullptr, "a=1\nk=v\n"},
    {"empty file", "", "k", "v", nullptr, "k=v\n"},
    {"quoted format", "a=1\nk=\"old\"\n", "k", "v w", "%s=\"%s\"\n", "a=1\nk=\"v w\"\n"},
    {"key from a later field keeps the key", "=unique=x\nb=2\n", "unique", "y", nullptr, "unique=y\nb=2\n"},
    {"bare key line", "k\nb=2\n", "k", "v", nullptr, "k=v\nb=2\n"},
    {"replaced last line without newline", "a=1\nk=old", "k", "v", nullptr, "a=1\nk=v\n"},
    {"empty value", "k=old\n", "k", "", nullptr, "k=\n"},
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class SetKeyValue : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SetKeyValue, RewritesTheFile)
{
    const WriteCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, c.before);
    // Each successful rewrite returns 1 and leaves only the file itself in the folder.
    EXPECT_EQ(QARNCFileSetKeyValue(path.c_str(), c.key, c.value, c.format), 1);
    EXPECT_EQ(slurp(path), c.after);
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});
}

INSTANTIATE_TEST_SUITE_P(Lines, SetKeyValue, ::testing::ValuesIn(kWriteCases),
                         caseName<WriteCase>);

// Owner, group and permissions stay; the set-id and sticky bits do not, so
// that a planted set-user-id program never comes back as a working copy.
TEST(SetKeyValueFile, KeepsOwnerGroupAndPermissionsButNoSetIdBits)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, "a=1\n");
    // 07754 adds the set-user-id, set-group-id and sticky bits to 0754.
    ASSERT_EQ(chmod(path.c_str(), 07754), 0);
    bool root = geteuid() == 0;
    // Only root can give the file another owner, so the owner check means more when the test runs
    // as root.
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
        ASSERT_EQ(chmod(path.c_str(), 07754), 0);   // chown cleared the set-id bits
    }
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 07777, 07754u);
    EXPECT_EQ(QARNCFileSetKeyValue(path.c_str(), "b", "2", nullptr), 1);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);   // a new file renamed in
    // The set-id and sticky bits are gone while 0754 stays.
    EXPECT_EQ(after.st_mode, S_IFREG | 0754u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(slurp(path), "a=1\nb=2\n");
}

TEST(SetKeyValueFile, CreatesAMissingFileWithoutFollowingALink)
{
    TempDir dir;
    // With umask 022 a new file should get mode 0644. The old mask is restored at the end.
    mode_t old = umask(022);
    std::string path = dir / "new";
    EXPECT_EQ(QARNCFileSetKeyValue(path.c_str(), "k", "v", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(slurp(path), "k=\"v\"\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A dangling link in its place is replaced, its target never created.
    std::string link = dir / "link";
    ASSERT_EQ(symlink((dir / "target").c_str(), link.c_str()), 0);
    EXPECT_EQ(QARNCFileSetKeyValue(link.c_str(), "k", "v", nullptr), 1);
    struct stat lst;
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISREG(lst.st_mode));
    EXPECT_EQ(slurp(link), "k=v\n");
    // No file named target appears.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"link", "new"}));

    // A missing parent folder makes the open fail; no folders are created.
    EXPECT_EQ(QARNCFileSetKeyValue((dir / "no/such/file").c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    umask(old);
}

TEST(SetKeyValueFile, RefusesWhatWouldBreakTheFile)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, "a=1\n");
    struct {
        const char *key, *value, *format;
    } bad[] = {
        {"k\nx", "v", nullptr}, {"k", "v\nx=1", nullptr}, {"k", "v\r", nullptr}, {"", "v", nullptr},
        {nullptr, "v", nullptr}, {"k", nullptr, nullptr}, {"k", "v", "%s=%d\n"}, {"k", "v", "%s\n"},
        // keys that would be written but read back as another key or none
        {"a=b", "v", nullptr}, {"=a", "v", nullptr}, {"#k", "v", nullptr}, {";k", "v", nullptr},
        {"k\t", "v", nullptr}, {" k", "v", nullptr}, {"\"k\"", "v", nullptr},
    };
    // Each bad key, value or format is refused with bad-parameter before the file is touched.
    for (const auto &b : bad) {
        EXPECT_EQ(QARNCFileSetKeyValue(path.c_str(), b.key, b.value, b.format), -1);
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    }
    EXPECT_EQ(QARNCFileSetKeyValue(nullptr, "k", "v", nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(slurp(path), "a=1\n");

    // A folder as the path fails the open and leaves no temporary file.
    EXPECT_EQ(QARNCFileSetKeyValue(dir.path().c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});
}

TEST(SetKeyValueFile, WrittenValuesReadBack)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, "# header\n[sec]\nname = \"old value\"\n");
    // Values with blanks, '=', nothing at all, their own quotes, or a leading hash must each read
    // back exactly.
    const char *values[] = {"plain", " spaced ", "a=b", "", "\"quoted\"", "#hash"};
    for (const char *v : values) {
        ASSERT_EQ(QARNCFileSetKeyValue(path.c_str(), "name", v, "%s=\"%s\"\n"), 1);
        char buf[64];
        int n = QARNCFileGetKeyValue(path.c_str(), "name", buf, sizeof buf, 0);
        ASSERT_EQ(n, static_cast<int>(strlen(v)) + 1) << v;
        EXPECT_STREQ(buf, v);
    }
    // The rewritten line keeps "name =" from the old line, with the value in the format's quotes.
    // The comment and section lines stay.
    EXPECT_EQ(slurp(path), "# header\n[sec]\nname =\"#hash\"\n");
}

}  // namespace
