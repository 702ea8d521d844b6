// The pre-check's pieces: placing strings into the patch's texts, the texts
// path, and the reason file's first write in world-writable /tmp.
#include "updt.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

TEST(PrecheckText, StringsArePlacedOnlyIntoConversionsTheyFit)
{
    // Each case offers the strings "ORX 6.0" and "NEXT", with count saying how many are used.
    // Going by the table, a text is formatted and 1 returned only when it has exactly count plain
    // %s conversions and no other conversion but %%. Otherwise it is copied unchanged and 0
    // returned, so "%s and %s" with count 1 stays as written.
    struct Case {
        const char *text;
        int count;
        const char *expect;
        int formatted;
    } cases[] = {
        {"Update to %s first.", 1, "Update to ORX 6.0 first.", 1},
        {"100%% of %s", 1, "100% of ORX 6.0", 1},
        {"%s and %s", 2, "ORX 6.0 and NEXT", 1},
        {"%s%s", 2, "ORX 6.0NEXT", 1},
        {"Update %n now.", 1, "Update %n now.", 0},
        {"Remove %d packages.", 1, "Remove %d packages.", 0},
        {"%s %s %s", 2, "%s %s %s", 0},
        {"%s and %s", 1, "%s and %s", 0},
        {"No place", 1, "No place", 0},
        {"Width %10s", 1, "Width %10s", 0},
        {"Trailing %", 1, "Trailing %", 0},
        {"%%s", 1, "%%s", 0},            // a literal percent, then no conversion
        {"", 1, "", 0},
    };
    for (const auto &c : cases) {
        char out[64];
        int rc = UPDTPrecheckFormatText(out, sizeof(out), c.text, "key", c.count, "ORX 6.0", "NEXT");
        EXPECT_STREQ(out, c.expect) << c.text;
        EXPECT_EQ(rc, c.formatted) << c.text;
    }
}

TEST(PrecheckText, ResultIsCutToTheBuffer)
{
    char out[8];
    // Filled with x first, so a missing terminator would show in the compare.
    memset(out, 'x', sizeof(out));
    // The formatted "ab0123456789cd" is cut to the 7 characters that fit before the terminator,
    // giving "ab01234". An unformatted text is cut the same way.
    EXPECT_EQ(UPDTPrecheckFormatText(out, sizeof(out), "ab%scd", "key", 1, "0123456789", nullptr), 1);
    EXPECT_STREQ(out, "ab01234");
    EXPECT_EQ(UPDTPrecheckFormatText(out, sizeof(out), "%d is long text", "key", 1, "x", nullptr), 0);
    EXPECT_STREQ(out, "%d is l");
    // A missing string is placed as the empty one.
    EXPECT_EQ(UPDTPrecheckFormatText(out, sizeof(out), "<%s>", "key", 1, nullptr, nullptr), 1);
    EXPECT_STREQ(out, "<>");
}

TEST(PrecheckText, LanguageStaysInsideTexts)
{
    // Each language must be one plain path component under texts: a slash, "..", any ".." inside
    // it, or an empty name gives -1. On success, path is dir/texts/language/strings, name is the
    // part below dir, and the directory handle 7 is kept as given.
    struct Case {
        const char *dir, *language;
        int rc;
        const char *path, *name;
    } cases[] = {
        {"/upd@te", "enu", 0, "/upd@te/texts/enu/strings", "texts/enu/strings"},
        {".", "zh-tw", 0, "./texts/zh-tw/strings", "texts/zh-tw/strings"},
        {"/upd@te", "../x", -1, nullptr, nullptr},
        {"/upd@te", "a/b", -1, nullptr, nullptr},
        {"/upd@te", "..", -1, nullptr, nullptr},
        {"/upd@te", "x..y", -1, nullptr, nullptr},
        {"/upd@te", "", -1, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        PrecheckTextsFile texts{};
        EXPECT_EQ(UPDTPrecheckTextsPath(7, c.dir, c.language, &texts), c.rc) << c.language;
        if (c.path != nullptr) {
            EXPECT_STREQ(texts.path, c.path);
            EXPECT_STREQ(texts.name, c.name);
            EXPECT_EQ(texts.updateDir, 7);
        }
    }
    PrecheckTextsFile texts{};
    // A directory of 1020 characters or a language of 50 is refused with -1 instead of being cut
    // short.
    std::string longDir(1020, 'd');
    EXPECT_EQ(UPDTPrecheckTextsPath(7, longDir.c_str(), "enu", &texts), -1);
    EXPECT_EQ(UPDTPrecheckTextsPath(7, "/upd@te", std::string(50, 'l').c_str(), &texts), -1);
}

// The first key of a run goes into a file of the pre-check's own, whatever
// another user placed at the path.
TEST(PrecheckReason, FirstWriteCreatesItsOwnFile)
{
    // Each case plants something at the reason path before the run. Every case gets a fresh
    // appliance that also holds a root-only /etc/target.
    struct Case {
        const char *what;
        std::function<void(sandbox::Appliance &)> plant;
    } cases[] = {
        {"nothing there", [](sandbox::Appliance &) {}},
        {"link to a file", [](sandbox::Appliance &a) { a.symlink("/etc/target", UPDT_PRECHECK_REASON_FILE); }},
        {"dangling link", [](sandbox::Appliance &a) { a.symlink("/etc/new-file", UPDT_PRECHECK_REASON_FILE); }},
        {"file of a user",
         [](sandbox::Appliance &a) {
             a.writeFile(UPDT_PRECHECK_REASON_FILE, "leading_note=planted\n", 0666);
             ASSERT_EQ(chown(a.host(UPDT_PRECHECK_REASON_FILE).c_str(), 1000, 1000), 0);
         }},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        a.writeFile("/etc/target", "secret=1\n", 0600);
        c.plant(a);
        auto r = a.runFunction([] {
            // With umask 077, a created file would get 0600 from the umask alone. The 0644
            // expected below shows the mode is set apart from it.
            umask(077);
            PrecheckReasonFile reason{UPDT_PRECHECK_REASON_FILE, 0};
            int first = UPDTPrecheckReasonSet(&reason, "can_continue", "no");
            int second = UPDTPrecheckReasonSet(&reason, "reason", "Too old.");
            // Both writes report 1, and created is set by the first. The file read back holds both
            // keys in order, so the second write adds to the file the first one made.
            return first == 1 && second == 1 && reason.created == 1 ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0) << c.what << "\n" << allLines(r.syslog);
        struct stat st;
        // Uses lstat, not stat, so a link left at the path fails S_ISREG instead of being
        // followed.
        ASSERT_EQ(lstat(a.host(UPDT_PRECHECK_REASON_FILE).c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << c.what;
        EXPECT_EQ(st.st_uid, 0u) << c.what;
        EXPECT_EQ(a.readFile(UPDT_PRECHECK_REASON_FILE), "can_continue=no\nreason=Too old.\n") << c.what;
        EXPECT_EQ(a.readFile("/etc/target"), "secret=1\n") << c.what;
        EXPECT_FALSE(a.exists("/etc/new-file")) << c.what;
    }
}

// Each reset leaves the run's own empty file: root's older answer is gone,
// another user's directory is moved aside whole instead of blocking the
// name.
TEST(PrecheckReason, ResetLeavesAnEmptyFileOfRoot)
{
    sandbox::Appliance a;
    a.writeFile(UPDT_PRECHECK_REASON_FILE, "can_continue=no\nreason=older\n");
    // Pass 0 resets root's older file, pass 1 resets the file the previous pass wrote, and pass 2
    // resets a directory owned by uid 1000 with a file inside. Only pass 2 logs the move aside, to
    // a name ending in 16 hex digits.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) {
            a.remove(UPDT_PRECHECK_REASON_FILE);
            a.writeFile(std::string(UPDT_PRECHECK_REASON_FILE) + "/inner", "mine");
            ASSERT_EQ(chown(a.host(UPDT_PRECHECK_REASON_FILE).c_str(), 1000, 1000), 0);
        }
        auto r = a.runFunction([] {
            PrecheckReasonFile reason{UPDT_PRECHECK_REASON_FILE, 0};
            int reset = UPDTPrecheckReasonReset(&reason);
            int write = UPDTPrecheckReasonSet(&reason, "can_continue", "no");
            return reset == 0 && write == 1 && reason.created == 1 ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0) << pass << "\n" << allLines(r.syslog);
        EXPECT_EQ(sandbox::fileForm(a, UPDT_PRECHECK_REASON_FILE), sandbox::kRootsOwnFile) << pass;
        EXPECT_EQ(a.readFile(UPDT_PRECHECK_REASON_FILE), "can_continue=no\n") << pass;
        EXPECT_EQ(hasLine(r.syslog, R"(^file_claim_for_root\.cpp:\d+ A foreign entry at /tmp/customized_reason was moved aside to /tmp/\.foreign-customized_reason\.[0-9a-f]{16}$)"),
                  pass == 2)
            << allLines(r.syslog);
    }
}

}  // namespace
