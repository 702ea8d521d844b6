#include "qarnc.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using testutil::slurp;
using testutil::TempDir;

TEST(ErrorRecord, IsPerThreadAndSurvivesLaterSuccess)
{
    std::thread fresh([] {
        EXPECT_EQ(QARNCErrGet(), 0);
        EXPECT_EQ(QARNCErrGetFile(), nullptr);
        EXPECT_EQ(QARNCErrGetLine(), 0);
    });
    fresh.join();

    TempDir dir;
    std::string log = dir / "log";

    ASSERT_EQ(QARNCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    // The record names the source file itself, never a build path.
    EXPECT_STREQ(QARNCErrGetFile(), "error_log_set.cpp");
    int line = QARNCErrGetLine();
    EXPECT_GT(line, 0);

    std::thread other([] {
        QARNCErrSet(VelmErrOpenFailed, "other.cpp", 7);
        EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    });
    other.join();

    ASSERT_EQ(QARNCErrorLogSet(log.c_str(), "fine"), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCErrGetLine(), line);
}

// A failure found by a helper of an area is recorded under the name of the
// public function's own source file, which is what the callers' logs show.
TEST(ErrorRecord, NamesTheSourceFileOfThePublicFunction)
{
    SzList *list = QARNCSzListAlloc(0);
    char buf[8];
    struct {
        const char *file;
        std::function<bool()> fails;
    } cases[] = {
        {"list_find.cpp", [] { return QARNCSzListFind(nullptr, "a") == -1; }},
        {"list_case_find.cpp", [] { return QARNCSzListCaseFind(nullptr, "a") == -1; }},
        {"string_trim_space.cpp", [] { return QARNCStrTrimSpace(nullptr, nullptr) == -1; }},
        {"string_trim.cpp", [] { return QARNCStrTrim(nullptr, nullptr, nullptr) == -1; }},
        {"string_tok.cpp", [&list] { return QARNCStrTok(nullptr, ",", &list) == -1; }},
        {"string_sep.cpp", [&list] { return QARNCStrSep("a", nullptr, &list) == -1; }},
        {"string_sep_pair.cpp", [] { return QARNCStrSepPair("k=v", nullptr) == -1; }},
        {"unicode_utf8_str_case_cmp.cpp", [] { return QARNCUnicodeUtf8StrCaseCmp("a", "\xff") == -2; }},
        {"unicode_utf8_str_upper.cpp", [&buf] { return QARNCUnicodeUtf8StrUpper("\xff", buf, sizeof buf) == -1; }},
    };
    for (const auto &c : cases) {
        QARNCErrSet(0, nullptr, 0);
        EXPECT_TRUE(c.fails()) << c.file;
        ASSERT_NE(QARNCErrGetFile(), nullptr) << c.file;
        EXPECT_STREQ(QARNCErrGetFile(), c.file);
    }
    QARNCSzListFree(list);
}

// A body that keeps the name of the file it came from records and logs
// under that name; the bodies around it keep their file's own.
TEST(ErrorRecord, ABodyKeepsTheNameItLoggedUnder)
{
    const auto kept = [] {
        QARNC_LOG_SITE("earlier_home.cpp");
        QARNC_ERR(VelmErrOpenFailed);
        char site[64];
        snprintf(site, sizeof(site), QARNC_SITE_FMT, QARNC_SITE_ARGS);
        return std::string(site);
    };
    EXPECT_EQ(kept().substr(0, strlen("earlier_home.cpp:")), "earlier_home.cpp:");
    EXPECT_STREQ(QARNCErrGetFile(), "earlier_home.cpp");
    QARNC_ERR(VelmErrOpenFailed);
    EXPECT_STREQ(QARNCErrGetFile(), "error_record_test.cpp");
    char site[64];
    snprintf(site, sizeof(site), QARNC_SITE_FMT, QARNC_SITE_ARGS);
    EXPECT_EQ(std::string(site).substr(0, strlen("error_record_test.cpp:")), "error_record_test.cpp:");
}

// A helper shared by callers in several files records at the place its
// caller gives, under the caller's name and line.
void recordAt(QARNCLogSite site)
{
    QARNC_ERR_AT(site, VelmErrReadFailed);
}

TEST(ErrorRecord, AHelperRecordsAtItsCallersPlace)
{
    const auto caller = [] {
        QARNC_LOG_SITE("caller_home.cpp");
        const QARNCLogSite here = QARNC_HERE;
        recordAt(here);
        return here.line;
    };
    const int line = caller();
    EXPECT_EQ(QARNCErrGet(), VelmErrReadFailed);
    EXPECT_STREQ(QARNCErrGetFile(), "caller_home.cpp");
    EXPECT_EQ(QARNCErrGetLine(), line);
    recordAt(QARNC_HERE);
    EXPECT_STREQ(QARNCErrGetFile(), "error_record_test.cpp");
    EXPECT_EQ(QARNCErrGetLine(), __LINE__ - 2);
}

TEST(ErrorLog, AppendsLinesAndFailsOnMissingDirectory)
{
    TempDir dir;
    std::string log = dir / "log";

    EXPECT_EQ(QARNCErrorLogSet(log.c_str(), "one"), 0);
    EXPECT_EQ(QARNCErrorLogSet(log.c_str(), "two\n"), 0);
    EXPECT_EQ(slurp(log), "one\ntwo\n\n");

    std::string missing = dir / "no/such/log";
    EXPECT_EQ(QARNCErrorLogSet(missing.c_str(), "x"), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(QARNCErrorLogSet(log.c_str(), nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

}  // namespace
