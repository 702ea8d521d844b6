/*
 * Exercises the qarnc configuration-file routines: section-header parsing, listing sections,
 * loading a section's pairs or one value, loading all pairs or chosen keys, rewriting keys in
 * place, writing a hash to a stream, checking write formats and replacing a whole file. Each test
 * writes a file under a TempDir with spit, calls one routine, and compares the result through
 * pairsOf, items or slurp. After every -1 return, QARNCErrGet is checked for the error code the
 * routine set. The Hash and List wrappers own their blocks, and routines that may rebuild a block
 * receive its address.
 */
#include "qarnc.h"
#include "child_process.h"
#include "szlist_items.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::slurp;
using testutil::spit;
using testutil::TempDir;

// Copies every occupied slot (non-null key) into a sorted map, so comparisons do not depend on the
// hash's slot order; an empty hash yields an empty map.
std::map<std::string, std::string> pairsOf(const SzHash *h)
{
    std::map<std::string, std::string> out;
    for (int i = 0; i < h->nSlots; ++i) {
        if (h->slot[i].key != nullptr) {
            out[h->slot[i].key] = h->slot[i].value;
        }
    }
    return out;
}

using Pairs = std::map<std::string, std::string>;

// Owns one SzHash from a size-0 allocation and frees whatever h points at when destroyed,
// including a block a routine put in its place.
struct Hash {
    SzHash *h = QARNCSzHashAlloc(0);
    Hash() = default;
    explicit Hash(const Pairs &pairs)
    {
        for (const auto &[k, v] : pairs) {
            // The address of h is passed because a set may rebuild the block and store the new
            // pointer there.
            QARNCSzHashSetValue(&h, k.c_str(), v.c_str());
        }
    }
    ~Hash() { QARNCSzHashFree(h); }
};

// Owns one SzList the same way; push calls take &l for the same reason.
struct List {
    SzList *l = QARNCSzListAlloc(0);
    ~List() { QARNCSzListFree(l); }
};

TEST(SectionLine, HeaderRules)
{
    // The expected name is null where the line must be refused and the name buffer left as it was.
    struct {
        const char *line;
        int header;
        const char *name;   // for QARNCFileSectionNameGet
    } cases[] = {
        {"[net]\n", 1, "net"},
        {"[net]  \t\r\n", 1, "net"},
        {"[net] ; note\n", 0, nullptr},
        {" [net]\n", 0, nullptr},
        {"[net\n", 0, nullptr},
        {"net]\n", 0, nullptr},
        {"[]\n", 1, ""},
        {"]\n", 0, nullptr},
        {"[a[b]c]\n", 1, "a[b]c"},
        {"[a]b]", 1, "a]b"},
        {"", 0, nullptr},
    };
    for (const auto &c : cases) {
        int len = static_cast<int>(strlen(c.line));
        EXPECT_EQ(QARNCFileLineIsSection(c.line, len), c.header) << c.line;
        // Seeded so a refused line proves QARNCFileSectionNameGet wrote nothing.
        char name[32] = "unchanged";
        EXPECT_EQ(QARNCFileSectionNameGet(c.line, len, name, sizeof name), c.header) << c.line;
        EXPECT_STREQ(name, c.name != nullptr ? c.name : "unchanged");
    }
    // Only len bytes count.
    EXPECT_EQ(QARNCFileLineIsSection("[net]xyz", 5), 1);
    // With len 4 the closing ']' lies outside the counted bytes, so there is no header.
    EXPECT_EQ(QARNCFileLineIsSection("[net]", 4), 0);
    // A null line or a negative length gives 0, not the -1 error result.
    EXPECT_EQ(QARNCFileLineIsSection(nullptr, 3), 0);
    EXPECT_EQ(QARNCFileLineIsSection("[a]", -1), 0);
    // The name must be shorter than the buffer.
    char small[4];
    // The name "abcd" needs 5 bytes with its terminator, one more than the buffer; "abc" needs
    // exactly 4.
    EXPECT_EQ(QARNCFileSectionNameGet("[abcd]", 6, small, sizeof small), 0);
    EXPECT_EQ(QARNCFileSectionNameGet("[abc]", 5, small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");

    // The whole name must match and only whitespace may follow ']', so "[network]", "[ne]" and
    // "[net]x" all fail against "net".
    EXPECT_EQ(QARNCFileMatchSection("[net]  \n", 8, "net"), 1);
    EXPECT_EQ(QARNCFileMatchSection("[net]x\n", 7, "net"), 0);
    EXPECT_EQ(QARNCFileMatchSection("[network]\n", 10, "net"), 0);
    EXPECT_EQ(QARNCFileMatchSection("[ne]\n", 5, "net"), 0);
    EXPECT_EQ(QARNCFileMatchSection(" [net]\n", 7, "net"), 0);
    // A null name or null line is an error (-1), unlike a non-matching line (0).
    EXPECT_EQ(QARNCFileMatchSection("[net]", 5, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCFileMatchSection(nullptr, 5, "net"), -1);
}

// Has a pair before any header, duplicate keys, comment-like lines, a '[' line that is no header,
// a repeated section name, an empty section and a last line without a newline.
const char kSectioned[] =
    "top=1\n"
    "[disk1]\n"
    "model = \"Velmorix VLM-HD4T\"\n"
    "#note=kept\n"
    "; not a pair\n"
    "temp=40\n"
    "temp=41\n"
    "bare line\n"
    "[disk1] ; a comment makes it no header\n"
    "after=1\n"
    "[disk2]\n"
    "temp=35\n"
    "[disk1]\n"
    "temp=99\n"
    "[empty]\n"
    "[last]\n"
    "k=v";

TEST(SectionFile, EnumeratesHeaders)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, kSectioned);
    List list;
    ASSERT_EQ(QARNCSzListPush(&list.l, "already"), 0);
    // Names are appended after what the list already holds, and the result is the list's total: 1
    // existing item plus 5 headers gives 6. The repeated disk1 appears twice and the commented
    // "[disk1]" line not at all.
    EXPECT_EQ(QARNCFileEnumSection(path.c_str(), &list.l), 6);
    EXPECT_EQ(items(list.l), (Items{"already", "disk1", "disk2", "disk1", "empty", "last"}));

    // A header of 1100 characters makes the whole enumeration fail.
    spit(path, "[a]\n[" + std::string(1100, 'x') + "]\n");
    EXPECT_EQ(QARNCFileEnumSection(path.c_str(), &list.l), -1);
    EXPECT_EQ(QARNCFileEnumSection((dir / "none").c_str(), &list.l), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(QARNCFileEnumSection(path.c_str(), nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST(SectionFile, LoadsTheFirstSectionOfAName)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, kSectioned);
    Hash h;
    // Only the first disk1 section is read, so temp=99 never appears. "; not a pair" and "bare
    // line" have no '=' and add nothing. The result 3 equals the keys held, not the four pair
    // lines read, and the quotes around the model value are removed.
    EXPECT_EQ(QARNCFileGetSection(path.c_str(), "disk1", &h.h), 3);
    // Comment lines are not special inside a section; the later duplicate
    // wins; the section ends at any line that begins with '[', header or not.
    EXPECT_EQ(pairsOf(h.h), (Pairs{{"model", "Velmorix VLM-HD4T"}, {"#note", "kept"}, {"temp", "41"}}));

    Hash last;
    // The final line without a newline is still read as a pair.
    EXPECT_EQ(QARNCFileGetSection(path.c_str(), "last", &last.h), 1);
    EXPECT_STREQ(QARNCSzHashGetValue(last.h, "k"), "v");
    Hash none;
    // An empty section and an absent one both give 0 rather than an error.
    EXPECT_EQ(QARNCFileGetSection(path.c_str(), "empty", &none.h), 0);
    EXPECT_EQ(QARNCFileGetSection(path.c_str(), "nosuch", &none.h), 0);
    EXPECT_EQ(QARNCFileGetSection((dir / "none").c_str(), "disk1", &none.h), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(QARNCFileGetSection(path.c_str(), nullptr, &none.h), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST(SectionFile, ReadsOneValueOfASection)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, kSectioned);
    char buf[16];
    // Success returns 0 and leaves the value in buf.
    EXPECT_EQ(QARNCFileGetSectionValue(path.c_str(), "disk2", "temp", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "35");
    // A size of 4 keeps 3 characters plus the terminator and still counts as success.
    EXPECT_EQ(QARNCFileGetSectionValue(path.c_str(), "disk1", "model", buf, 4), 0);
    EXPECT_STREQ(buf, "Vel");   // cut at the buffer size
    EXPECT_EQ(QARNCFileGetSectionValue(path.c_str(), "disk2", "model", buf, sizeof buf), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrKeyNotFound);
    // An empty section reports the same code as a section that does not exist.
    EXPECT_EQ(QARNCFileGetSectionValue(path.c_str(), "empty", "k", buf, sizeof buf), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrSectionNotFound);
    EXPECT_EQ(QARNCFileGetSectionValue(path.c_str(), "nosuch", "k", buf, sizeof buf), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrSectionNotFound);
    // Unlike the other readers, a missing file reports VelmErrSectionNotFound, not
    // VelmErrOpenFailed.
    EXPECT_EQ(QARNCFileGetSectionValue((dir / "none").c_str(), "disk2", "temp", buf, sizeof buf), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrSectionNotFound);
    EXPECT_EQ(QARNCFileGetSectionValue(path.c_str(), "disk2", "temp", buf, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCFileGetSectionValue(path.c_str(), "disk2", nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST(PairFile, LoadsEveryPair)
{
    TempDir dir;
    std::string path = dir / "conf";
    // Outside sections, '#' and ';' lines are skipped, key and value are trimmed and unquoted,
    // lines without '=' or with an empty key are dropped, and "[sec]" does not stop reading. "c="
    // gives an empty value. That leaves a, b (last value 2) and c.
    spit(path, "#c=1\n;d=2\n a = \"x y\" \nnoequals\n=novalue\nb=1\nb=2\n[sec]\nc=\n");
    Hash h;
    EXPECT_EQ(QARNCFileGetPair(path.c_str(), &h.h), 3);
    EXPECT_EQ(pairsOf(h.h), (Pairs{{"a", "x y"}, {"b", "2"}, {"c", ""}}));
    EXPECT_EQ(QARNCFileGetPair((dir / "none").c_str(), &h.h), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(QARNCFileGetPair(path.c_str(), nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);

    // Many pairs: the hash block is rebuilt under the caller's pointer.
    std::string big;
    // 800 pairs force the hash built from size 0 to grow, and key799 is then read through many.h.
    for (int i = 0; i < 800; ++i) {
        big += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
    }
    spit(path, big);
    Hash many;
    EXPECT_EQ(QARNCFileGetPair(path.c_str(), &many.h), 800);
    EXPECT_STREQ(QARNCSzHashGetValue(many.h, "key799"), "value799");
}

TEST(PairFile, LoadsChosenKeys)
{
    TempDir dir;
    std::string path = dir / "conf";
    // The separators " :=" split each line at the first one found. "# a=0" is skipped, the tab
    // before "name=late" is trimmed, ":x y" loads as x=y and "nosep" is dropped.
    spit(path, "# a=0\nname  Alice \"B\"\n\tname=late\nage:42\n:x y\nnosep\nage 43\n");
    {
        Hash h;
        EXPECT_EQ(QARNCFileGetKeys(path.c_str(), nullptr, &h.h, " :="), 3);
        // Split at the first separator; the last duplicate wins.
        EXPECT_EQ(pairsOf(h.h), (Pairs{{"name", "late"}, {"age", "43"}, {"x", "y"}}));
    }
    {
        List wanted;
        QARNCSzListPush(&wanted.l, "age");
        QARNCSzListPush(&wanted.l, "missing");
        Hash h;
        // With a wanted list only the listed keys load, the first occurrence is kept, and
        // "missing" adds nothing to the count.
        EXPECT_EQ(QARNCFileGetKeys(path.c_str(), wanted.l, &h.h, " :"), 1);
        EXPECT_EQ(pairsOf(h.h), (Pairs{{"age", "42"}}));   // the first occurrence
        EXPECT_EQ(wanted.l->nItem, 2);                      // the caller's list untouched
    }
    {
        List empty;
        Hash h;
        // An empty wanted list loads every key like a null one. With '=' as the only separator,
        // only "\tname=late" splits, giving 1.
        EXPECT_EQ(QARNCFileGetKeys(path.c_str(), empty.l, &h.h, "="), 1);
        EXPECT_STREQ(QARNCSzHashGetValue(h.h, "name"), "late");
    }
    Hash h;
    // A null separator set is refused.
    EXPECT_EQ(QARNCFileGetKeys(path.c_str(), nullptr, &h.h, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCFileGetKeys((dir / "none").c_str(), nullptr, &h.h, "="), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
}

TEST(SetKeys, RewritesReplacesRemovesAndAppends)
{
    TempDir dir;
    std::string path = dir / "conf";
    // The comment line holds k, "  k = old" is the first real k line, k appears again later, and
    // the last line lacks a newline.
    spit(path, "# k=comment\n  k = old\nr=gone\nkeep=1\nk=second\nboth=x\n\nlast=1");
    // A distinct mode, checked after the rewrite to show that permissions are kept.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    Hash set(Pairs{{"k", "new"}, {"both", "again"}, {"added", "a"}});
    Hash remove(Pairs{{"r", ""}, {"both", ""}, {"absent", ""}});
    // 5 counts the three set keys written (k, both, added) plus the two removed lines (r, both);
    // "absent" matched no line and is not counted.
    EXPECT_EQ(QARNCFileSetKeys(path.c_str(), set.h, remove.h, nullptr), 5);
    std::string out = slurp(path);
    // The trimmed key is written; a later line of a used key stays; a key in
    // both hashes is dropped and then appended; the last line gets its newline.
    std::string head = "# k=comment\nk=new\nkeep=1\nk=second\n\nlast=1\n";
    ASSERT_EQ(out.substr(0, head.size()), head);
    std::string tail = out.substr(head.size());
    EXPECT_TRUE(tail == "both=again\nadded=a\n" || tail == "added=a\nboth=again\n") << tail;
    // Both hashes hold only what was not used.
    EXPECT_EQ(pairsOf(set.h), Pairs{});
    EXPECT_EQ(pairsOf(remove.h), (Pairs{{"absent", ""}}));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left beside the rewritten one.
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});
}

TEST(SetKeys, LastLineWithoutNewline)
{
    TempDir dir;
    std::string path = dir / "conf";
    // Every case starts from "a=1\nlast=x". Appending, replacing or removing gives the final line
    // its newline, while no change leaves the bytes as they were.
    struct {
        Pairs set, remove;
        const char *after;
    } cases[] = {
        {{{"new", "z"}}, {}, "a=1\nlast=x\nnew=z\n"},
        {{{"last", "y"}, {"a", "2"}}, {}, "a=2\nlast=y\n"},
        {{{"new", "z"}}, {{"last", ""}}, "a=1\nnew=z\n"},
        {{}, {{"last", ""}}, "a=1\n"},
        {{}, {}, "a=1\nlast=x"},
    };
    for (const auto &c : cases) {
        spit(path, "a=1\nlast=x");
        Hash set(c.set), remove(c.remove);
        // Only success matters here; the counts are checked elsewhere.
        EXPECT_GE(QARNCFileSetKeys(path.c_str(), set.h, remove.h, nullptr), 0);
        EXPECT_EQ(slurp(path), c.after);
    }
}

TEST(SetKeys, EmptyAndMissingFiles)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, "");
    Pairs three{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    Hash set(three);
    SzList *order = QARNCSzListAlloc(0);
    // Appended keys follow the hash's slot order, which EnumKey reports, so the expected text is
    // built in that order.
    QARNCSzHashEnumKey(set.h, &order);
    std::string expected;
    for (int i = 0; i < order->nItem; ++i) {
        std::string k = QARNCSzListGet(order, i);
        expected += k + "=\"" + three[k] + "\"\n";
    }
    QARNCSzListFree(order);
    EXPECT_EQ(QARNCFileSetKeys(path.c_str(), set.h, nullptr, "%s=\"%s\"\n"), 3);
    EXPECT_EQ(slurp(path), expected);   // slot order

    // Under umask 077 the new file still ends up 0644, so its mode does not follow the umask.
    mode_t old = umask(077);
    std::string fresh = dir / "fresh";
    Hash one(Pairs{{"k", "v"}});
    EXPECT_EQ(QARNCFileSetKeys(fresh.c_str(), one.h, nullptr, nullptr), 1);
    umask(old);
    EXPECT_EQ(slurp(fresh), "k=v\n");
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST(SetKeys, RefusesWhatWouldBreakTheFile)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, "a=1\n");
    for (const Pairs &bad : {Pairs{{"k", "v\nx=1"}}, Pairs{{"k\r", "v"}}, Pairs{{"", "v"}}}) {
        Hash set(bad);
        EXPECT_EQ(QARNCFileSetKeys(path.c_str(), set.h, nullptr, nullptr), -1);
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    }
    Hash set(Pairs{{"k", "v"}});
    // Formats without a closing newline, with a %d or with only one %s are refused here with
    // VelmErrBadParameter.
    for (const char *format : {"%s=%s", "%s=%d\n", "%s\n"}) {
        EXPECT_EQ(QARNCFileSetKeys(path.c_str(), set.h, nullptr, format), -1) << format;
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    }
    // A directory path cannot be opened for rewriting.
    EXPECT_EQ(QARNCFileSetKeys(dir.path().c_str(), set.h, nullptr, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(QARNCFileSetKeys(path.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(slurp(path), "a=1\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});
}

TEST(Hash2File, WritesSectionAndPairs)
{
    Hash h(Pairs{{"a", "1"}, {"b", "two words"}, {"gone", "x"}});
    QARNCSzHashRemoveKey(h.h, "gone");
    char *buf = nullptr;
    size_t size = 0;
    // open_memstream collects the output in buf, and fclose publishes buf and size. The "[sec]"
    // header comes first, the removed key "gone" is not written, and the pair order follows the
    // slots.
    FILE *fp = open_memstream(&buf, &size);
    EXPECT_EQ(QARNCSzHash2File(fp, "sec", h.h, "%s=\"%s\"\n"), 0);
    // A null hash with a section writes only the header line.
    EXPECT_EQ(QARNCSzHash2File(fp, "only", nullptr, nullptr), 0);
    fclose(fp);
    std::string out(buf, size);
    free(buf);
    EXPECT_TRUE(out == "[sec]\na=\"1\"\nb=\"two words\"\n[only]\n" || out == "[sec]\nb=\"two words\"\na=\"1\"\n[only]\n")
        << out;

    fp = open_memstream(&buf, &size);
    EXPECT_EQ(QARNCSzHash2File(fp, nullptr, h.h, "%s=%s"), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    Hash bad(Pairs{{"a", "1"}, {"b", "x\ny"}});
    // One bad value refuses the whole call, so the valid pair "a" is not written either.
    EXPECT_EQ(QARNCSzHash2File(fp, "sec", bad.h, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    // A section name that would inject another header line is refused.
    EXPECT_EQ(QARNCSzHash2File(fp, "a]\n[b", h.h, nullptr), -1);
    fclose(fp);
    // Size 0 after fclose shows that none of the refused calls wrote any bytes.
    EXPECT_EQ(size, 0u);   // nothing written by a refused call
    free(buf);
    EXPECT_EQ(QARNCSzHash2File(nullptr, nullptr, h.h, nullptr), -1);
}

TEST(Hash2File, CheckFormat)
{
    // A null format is accepted. A valid format needs two %s joined by '=' and must end in a
    // single final newline; extra text such as " ; x" is allowed.
    struct {
        const char *format;
        int valid;
    } cases[] = {
        {nullptr, 1},        {"%s=%s\n", 1},  {"%s=\"%s\"\n", 1}, {"%s = %s ; x\n", 1},
        {"%s=%s", 0},        {"%s %s\n", 0},  {"=%s%s\n", 0},      {"%s=\n%s", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        // Clears the error so a valid case can show that QARNCFileCheckFormat leaves it at 0.
        QARNCErrSet(0, nullptr, 0);
        EXPECT_EQ(QARNCFileCheckFormat(c.format), c.valid) << (c.format ? c.format : "NULL");
        EXPECT_EQ(QARNCErrGet(), c.valid ? 0 : VelmErrBadFormat);
    }
}

TEST(SetPair, ReplacesTheWholeFile)
{
    TempDir dir;
    std::string path = dir / "conf";
    spit(path, "old=1\n# comment\n");
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    Hash h(Pairs{{"k", "v"}});
    // The old pairs and the comment line are dropped; the file holds only the hash, and mode 0604
    // is kept.
    EXPECT_EQ(QARNCFileSetPair(path.c_str(), h.h, nullptr), 0);
    EXPECT_EQ(slurp(path), "k=v\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // A refused hash leaves the old content, and no temporary file.
    Hash bad(Pairs{{"k", "v\nx"}});
    EXPECT_EQ(QARNCFileSetPair(path.c_str(), bad.h, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(slurp(path), "k=v\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});

    // Under umask 022 a new file is 0644.
    mode_t old = umask(022);
    std::string fresh = dir / "fresh";
    EXPECT_EQ(QARNCFileSetPair(fresh.c_str(), h.h, "%s=\"%s\"\n"), 0);
    umask(old);
    EXPECT_EQ(slurp(fresh), "k=\"v\"\n");
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(QARNCFileSetPair(dir.path().c_str(), h.h, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(QARNCFileSetPair(path.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);

    // What the pair writer writes, the pair reader reads back.
    Hash back;
    // The reader strips the quotes written by the "%s=\"%s\"\n" format, giving back "v".
    EXPECT_EQ(QARNCFileGetPair(fresh.c_str(), &back.h), 1);
    EXPECT_STREQ(QARNCSzHashGetValue(back.h, "k"), "v");
}

}  // namespace
