/*
 * Table tests for the string helpers: trimming, tokenising into an SzList, key/value splitting,
 * ASCII lower-casing and single replacement. Each table runs the function into a separate buffer
 * and, where supported, in place with a null or equal destination. The tests also check rejection
 * of overlapping or null arguments and the error code that QARNCErrGet then reports.
 */
#include "qarnc.h"
#include "szlist_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TrimCase {
    const char *in;
    const char *out;
};

TEST(StrTrimSpace, Table)
{
    // Only space, tab, CR and LF are trimmed, so \v and \f stay. After trimming, one pair of
    // double quotes is removed only when the text both starts and ends with one and has at least
    // two characters: three quotes leave one, a lone quote stays, and single quotes are kept.
    // Whitespace inside the quotes survives.
    const TrimCase cases[] = {
        {"  abc  ", "abc"},
        {"\t\r\n x y \n", "x y"},
        {"\v x\f", "\v x\f"},
        {"\"a b\"", "a b"},
        {"  \" a \"  ", " a "},
        {"\"", "\""},
        {"\"\"", ""},
        {"\"\"\"", "\""},
        {"\"abc", "\"abc"},
        {"abc\"", "abc\""},
        {"'a'", "'a'"},
        {"", ""},
        {" \t\r\n", ""},
    };
    for (const auto &c : cases) {
        char dst[32];
        // Filling the buffer with 'x' first proves that the function writes its own terminator.
        memset(dst, 'x', sizeof dst);
        EXPECT_EQ(QARNCStrTrimSpace(c.in, dst), static_cast<int>(strlen(c.out))) << c.in;
        EXPECT_STREQ(dst, c.out);

        char inPlace[32];
        strcpy(inPlace, c.in);
        // A null destination and a destination equal to the source both trim in place and must
        // give the same result.
        EXPECT_EQ(QARNCStrTrimSpace(inPlace, nullptr), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(inPlace, c.out);
        strcpy(inPlace, c.in);
        EXPECT_EQ(QARNCStrTrimSpace(inPlace, inPlace), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(inPlace, c.out);
    }
}

// QARNCStrTrim takes an explicit character set and never strips quotes. A null set means the same
// whitespace as QARNCStrTrimSpace, and an empty set trims nothing.
TEST(StrTrim, TableAndOverlap)
{
    struct {
        const char *in;
        const char *set;
        const char *out;
    } cases[] = {
        {"xxx", "x", ""},
        {"xaxbx", "x", "axb"},
        {" \t\"a\"\r\n", nullptr, "\"a\""},
        {"\va\v", nullptr, "\va\v"},
        {"  a  ", "", "  a  "},
        {"-=a=-", "=-", "a"},
    };
    for (const auto &c : cases) {
        char dst[32];
        EXPECT_EQ(QARNCStrTrim(c.in, dst, c.set), static_cast<int>(strlen(c.out))) << c.in;
        EXPECT_STREQ(dst, c.out);
    }

    // A destination inside the source text would overwrite what is still to
    // be read; one in front of it or right behind its terminator is fine.
    char text[16] = "  abc  ";
    const size_t len = strlen(text);
    // Offset len is the terminator's own byte, so it is still inside the source and is rejected
    // like offsets 1 and 3. The first byte past it is len + 1.
    for (size_t at : {size_t{1}, size_t{3}, len}) {
        EXPECT_EQ(QARNCStrTrim(text, text + at, nullptr), -1) << at;
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
        EXPECT_EQ(QARNCStrTrimSpace(text, text + at), -1) << at;
    }
    // The rejected calls must not have written anything into the source.
    EXPECT_STREQ(text, "  abc  ");
    EXPECT_EQ(QARNCStrTrimSpace(text, text + len + 1), 3);
    EXPECT_STREQ(text + len + 1, "abc");
    EXPECT_EQ(QARNCStrTrim(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QARNCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

// QARNCStrTok skips empty tokens, while QARNCStrSep keeps them, so n delimiters give n+1 fields.
// For example, "" gives no tokens but one empty field, and ";;" gives three empty fields. An empty
// delimiter set yields the whole text as one item.
TEST(StrTokAndSep, Table)
{
    struct {
        const char *in;
        const char *delim;
        Items tok;
        Items sep;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
        {",a,", ",", {"a"}, {"", "a", ""}},
        {"", ",", {}, {""}},
        {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
        {"abc", "", {"abc"}, {"abc"}},
        {";;", ";", {}, {"", "", ""}},
    };
    for (const auto &c : cases) {
        SzList *tok = QARNCSzListAlloc(0);
        SzList *sep = QARNCSzListAlloc(0);
        // The existing "before" item must stay at the front: tokens are appended, and the return
        // value counts only the items added.
        QARNCSzListPush(&tok, "before");
        EXPECT_EQ(QARNCStrTok(c.in, c.delim, &tok), static_cast<int>(c.tok.size())) << c.in;
        EXPECT_EQ(QARNCStrSep(c.in, c.delim, &sep), static_cast<int>(c.sep.size())) << c.in;
        Items expected{"before"};
        expected.insert(expected.end(), c.tok.begin(), c.tok.end());
        EXPECT_EQ(items(tok), expected) << c.in;
        EXPECT_EQ(items(sep), c.sep) << c.in;
        QARNCSzListFree(tok);
        QARNCSzListFree(sep);
    }

    SzList *list = QARNCSzListAlloc(0);
    EXPECT_EQ(QARNCStrTok(nullptr, ",", &list), -1);
    EXPECT_EQ(QARNCStrSep("a", nullptr, &list), -1);
    EXPECT_EQ(QARNCStrTok("a", ",", nullptr), -1);
    SzList *none = nullptr;
    // A null list pointer is rejected, just like a null text, a null delimiter set or a null
    // address of the list.
    EXPECT_EQ(QARNCStrSep("a", ",", &none), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCSzListFree(list);

    // Many tokens grow the list they are appended to.
    std::string many;
    // The trailing comma leaves an empty last field that QARNCStrTok drops, so exactly 500 tokens
    // are appended.
    for (int i = 0; i < 500; i++) {
        many += "token" + std::to_string(i) + ",";
    }
    list = QARNCSzListAlloc(0);
    EXPECT_EQ(QARNCStrTok(many.c_str(), ",", &list), 500);
    EXPECT_STREQ(QARNCSzListGet(list, 499), "token499");
    QARNCSzListFree(list);
}

TEST(StrSepSkipEmpty, WalksNonEmptyTokens)
{
    char text[] = "::a:b::c:";
    char *cursor = text;
    Items seen;
    // The cursor is advanced through the writable text on each call, and empty fields between
    // repeated colons are skipped. Once the text is used up, every further call returns null.
    for (char *t; (t = QARNCStrSepSkipEmpty(&cursor, ":")) != nullptr;) {
        seen.emplace_back(t);
    }
    EXPECT_EQ((Items{"a", "b", "c"}), seen);
    EXPECT_EQ(QARNCStrSepSkipEmpty(&cursor, ":"), nullptr);
    EXPECT_EQ(QARNCStrSepSkipEmpty(nullptr, ":"), nullptr);
    cursor = text;
    EXPECT_EQ(QARNCStrSepSkipEmpty(&cursor, nullptr), nullptr);
}

// The text is split at the first '=' only, so "k=a=b" gives the value "a=b". Both sides are
// trimmed as QARNCStrTrimSpace does, which removes surrounding quotes. The key must be non-empty
// after trimming, so a quoted empty key fails, but an empty value is accepted. On failure the list
// stays empty.
TEST(StrSepPair, Table)
{
    struct {
        const char *in;
        int result;
        Items pair;
    } cases[] = {
        {"key = value\n", 0, {"key", "value"}},
        {"k=", 0, {"k", ""}},
        {"k=a=b", 0, {"k", "a=b"}},
        {" k = \"v 1\" \r\n", 0, {"k", "v 1"}},
        {"\"k\"=v", 0, {"k", "v"}},
        {"novalue", -1, {}},
        {"  =v", -1, {}},
        {"=", -1, {}},
        {"\"\" = v", -1, {}},
    };
    for (const auto &c : cases) {
        SzList *list = QARNCSzListAlloc(0);
        EXPECT_EQ(QARNCStrSepPair(c.in, &list), c.result) << c.in;
        EXPECT_EQ(items(list), c.pair) << c.in;
        if (c.result < 0) {
            EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
        }
        QARNCSzListFree(list);
    }
    EXPECT_EQ(QARNCSzListGet(nullptr, 0), nullptr);
    EXPECT_EQ(QARNCStrSepPair(nullptr, nullptr), -1);
}

TEST(StrCaseLower, InPlaceAndBufferBoundary)
{
    char text[] = "ABC-xyz-\xc3\x84";
    // A null destination lowers the text in place and returns the source pointer. Only ASCII
    // letters change, and non-ASCII bytes are left as they are.
    EXPECT_EQ(QARNCStrCaseLower(text, 0, nullptr, 0), text);
    EXPECT_STREQ(text, "abc-xyz-\xc3\x84") << "ASCII only";

    const char *src = "HeLLo";
    char dst[6];
    EXPECT_EQ(QARNCStrCaseLower(src, 0, dst, 6), dst);
    EXPECT_STREQ(dst, "hello");
    // A size of 6 fits "hello" plus its terminator, but 5 does not, which gives
    // VelmErrBufferTooSmall and a null result.
    EXPECT_EQ(QARNCStrCaseLower(src, 0, dst, 5), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrBufferTooSmall);
    EXPECT_EQ(QARNCStrCaseLower(nullptr, 0, dst, 6), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

// Only the first match is replaced, and the size counts the terminator. The table fixes the check
// on lengths alone, before searching: for example, 3 - 1 + 2 + 1 = 5 > 4 fails even though "x" is
// absent, while 3 - 1 + 1 + 1 = 4 passes and returns 0. An empty old text inserts the new text at
// the start.
TEST(StrReplace, Table)
{
    struct {
        const char *src;
        const char *oldText;
        const char *newText;
        int size;
        int result;
        const char *out; // the destination afterwards
    } cases[] = {
        {"hello world", "world", "there", 12, 1, "hello there"},
        {"hello world", "world", "there", 11, -1, ""},
        {"abc", "b", "XYZ", 6, 1, "aXYZc"},
        {"abc", "b", "XYZ", 5, -1, ""},
        {"abcabc", "abc", "", 4, 1, "abc"},
        {"abc", "a", "_", 4, 1, "_bc"},
        {"abc", "c", "", 3, 1, "ab"},
        {"abc", "x", "y", 4, 0, ""},
        {"abc", "x", "yy", 4, -1, ""},
        {"abc", "", "-", 5, 1, "-abc"},
    };
    for (const auto &c : cases) {
        char dst[32] = "";
        EXPECT_EQ(QARNCStrReplace(c.src, c.oldText, c.newText, dst, c.size), c.result)
            << c.src << " " << c.oldText << " " << c.size;
        EXPECT_STREQ(dst, c.out);

        // In place the size is the capacity of the source buffer.
        char text[32];
        strcpy(text, c.src);
        // When nothing is replaced or the call fails, the source buffer must be left as it was.
        EXPECT_EQ(QARNCStrReplace(text, c.oldText, c.newText, nullptr, c.size), c.result);
        EXPECT_STREQ(text, c.result == 1 ? c.out : c.src);
    }

    char text[32] = "abcdef";
    // A separate destination inside the source is rejected.
    EXPECT_EQ(QARNCStrReplace(text, "b", "B", text + 2, 20), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_STREQ(text, "abcdef");
    // A destination equal to the source means in place: 6 - 1 + 2 + 1 = 8 fits the given size
    // exactly.
    EXPECT_EQ(QARNCStrReplace(text, "b", "BB", text, 8), 1);
    EXPECT_STREQ(text, "aBBcdef");
    EXPECT_EQ(QARNCStrReplace(nullptr, "a", "b", nullptr, 10), -1);
    EXPECT_EQ(QARNCStrReplace("a", nullptr, "b", nullptr, 10), -1);
    EXPECT_EQ(QARNCStrReplace("a", "a", nullptr, nullptr, 10), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

} // namespace
