// The volume table reader on prepared tables, and the volume path parsers.
#include "velm.h"
#include "volume_internal.h"

#include "core/tests/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testutil::TempDir;

// A comparable copy of one row's six fields, so whole row lists can be checked with EXPECT_EQ; the
// defaulted == compares every member.
struct RowText {
    std::string dev, mountPoint;
    int status, task, location, container;
    bool operator==(const RowText &) const = default;
};

// Prints a RowText so that gtest shows mismatched rows in readable form.
std::ostream &operator<<(std::ostream &os, const RowText &r)
{
    return os << r.dev << " " << r.mountPoint << " s" << r.status << " t" << r.task << " l" << r.location << " c"
              << r.container;
}

// Follows next from the head until null and copies each row in list order; a null head gives an
// empty vector. The list itself is left for the caller to free.
std::vector<RowText> texts(const VolumeTableRow *rows)
{
    std::vector<RowText> out;
    for (const VolumeTableRow *r = rows; r != nullptr; r = r->next) {
        out.push_back({r->devPath, r->mountPoint, r->status, r->task, r->location, r->container});
    }
    return out;
}

// A rule that keeps every row and never stops, so a test sees what the parsing alone keeps or
// drops.
int keepAll(const VolumeTableRow *, void *)
{
    return VolumeTableKeep;
}

class VolumeTable : public ::testing::Test {
protected:
    // Fails the setup when no temporary directory was made, so no test writes "volumetab" relative
    // to the working directory.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // Writes the text to "volumetab" in the temporary directory and returns its path; each call
    // overwrites that same file.
    std::string table(const std::string &text)
    {
        std::string p = dir_ / "volumetab";
        testutil::spit(p, text);
        return p;
    }
    // Reads the table with the filter; the rows as texts, the result in *rc.
    std::vector<RowText> read(const std::string &path, const VolumeTableFilter &filter, int *rc)
    {
        // Starts null, so a call that leaves the out list untouched shows as no rows.
        VolumeTableRow *rows = nullptr;
        *rc = VolumeTableEnumFrom(path.c_str(), &rows, &filter);
        std::vector<RowText> out = texts(rows);
        // The list is freed once its rows are copied, so the returned texts own their own strings.
        VELMVolumeTableFree(rows);
        return out;
    }
    TempDir dir_;
};

TEST_F(VolumeTable, BadRowsAreSkippedAndTheRestKept)
{
    // Only rows with exactly six tokens and known location and container words are kept. The
    // 7-token, 5-token and "loc-moon" rows are dropped. Tabs and repeated blanks separate tokens,
    // blank lines are skipped, and a last line without a newline is still read. Unknown status and
    // task words ("whatever", "task") do not drop a row: they read as normal and idle.
    std::string t = table("/dev/md2 /volume1 normal idle loc-internal cnr-internal\n"
                          "/dev/md3 /volume2 crashed building loc-eunit cnr-eunit extra\n"   // 7 tokens
                          "/dev/md4 /volume3 normal idle loc-internal\n"                     // 5 tokens
                          "/dev/md5 /volume4 normal idle loc-moon cnr-internal\n"            // bad location
                          "\n"
                          "\t/dev/md6\t\t/volumeX1  crashed building loc-eunit cnr-eunit\n"
                          "/dev/sdq1 /volumeUSB1/usbshare1 not_support idle loc-usb cnr-cross\n"
                          "/dev/sdr1 /volumeSATA1/satashare whatever task loc-esata cnr-other");
    // Clears the thread's error record, so the check below sees only what this read records.
    QARNCErrSet(0, nullptr, 0);
    int rc = 0;
    std::vector<RowText> rows = read(t, {keepAll, nullptr}, &rc);
    EXPECT_EQ(rc, 0);
    // Bad rows do not fail the call: rc stays 0, and the reader still records the error, naming
    // its source file.
    EXPECT_EQ(QARNCErrGet(), VelmErrBadVolumeTable) << "a bad column is recorded, the reading goes on";
    EXPECT_STREQ(QARNCErrGetFile(), "volume_table_enum.cpp");
    // In reverse file order.
    const std::vector<RowText> expected = {
        {"/dev/sdr1", "/volumeSATA1/satashare", VolumeStatusNormal, VolumeTaskIdle, VolumeLocationEsata,
         VolumeContainerOther},
        {"/dev/sdq1", "/volumeUSB1/usbshare1", VolumeStatusNotSupport, VolumeTaskIdle, VolumeLocationUsb,
         VolumeContainerCross},
        {"/dev/md6", "/volumeX1", VolumeStatusCrashed, VolumeTaskBuilding, VolumeLocationEUnit,
         VolumeContainerEUnit},
        {"/dev/md2", "/volume1", VolumeStatusNormal, VolumeTaskIdle, VolumeLocationInternal,
         VolumeContainerInternal},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(VolumeTable, LongNamesAreCut)
{
    // Both names are far longer than the row fields; each is expected back as its first 127
    // characters.
    std::string dev = "/dev/" + std::string(300, 'd');
    std::string mp = "/volume1" + std::string(300, 'm');
    int rc = 0;
    std::vector<RowText> rows =
        read(table(dev + " " + mp + " normal idle loc-internal cnr-internal\n"), {keepAll, nullptr}, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dev, dev.substr(0, 127));
    EXPECT_EQ(rows[0].mountPoint, mp.substr(0, 127));
}

TEST_F(VolumeTable, FilterAnswers)
{
    // The four rows differ only in location (internal, eunit, usb, esata), so each mask picks out
    // a known set.
    std::string t = table("/dev/md2 /volume1 normal idle loc-internal cnr-internal\n"
                          "/dev/md3 /volumeX1 normal idle loc-eunit cnr-eunit\n"
                          "/dev/sdq1 /volumeUSB1/usbshare1 normal idle loc-usb cnr-cross\n"
                          "/dev/sdr1 /volumeSATA1/satashare normal idle loc-esata cnr-cross\n");
    // Only mount points are compared, since the filter selects by location alone.
    auto mountPoints = [](const std::vector<RowText> &rows) {
        std::vector<std::string> out;
        for (const RowText &r : rows) {
            out.push_back(r.mountPoint);
        }
        return out;
    };
    struct Case {
        int mask;
        std::vector<std::string> expected;
    };
    // The mask is an OR of location bits. For example, Usb|Esata keeps rows 3 and 4, which come
    // back as satashare then usbshare1 because of the reversed order. Mask 0 keeps nothing.
    const Case cases[] = {
        {VolumeLocationInternal | VolumeLocationEUnit, {"/volumeX1", "/volume1"}},
        {VolumeLocationUsb | VolumeLocationEsata, {"/volumeSATA1/satashare", "/volumeUSB1/usbshare1"}},
        {VolumeLocationUsb, {"/volumeUSB1/usbshare1"}},
        {0, {}},
    };
    // Each case is copied by value, so &c.mask gives the filter a non-const int as its datum.
    for (Case c : cases) {
        int rc = 0;
        std::vector<RowText> rows = read(t, {VELMVolumeLocationFilter, &c.mask}, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(mountPoints(rows), c.expected) << "mask " << c.mask;
    }
    int rc = 0;
    // A null datum is read as mask 0, so every row is rejected.
    EXPECT_TRUE(read(t, {VELMVolumeLocationFilter, nullptr}, &rc).empty()) << "no datum is mask 0";

    // Keep and stop: the reading ends after the row.
    auto stopAtEUnit = [](const VolumeTableRow *row, void *) -> int {
        return row->location == VolumeLocationEUnit ? VolumeTableKeepAndStop : VolumeTableKeep;
    };
    EXPECT_EQ(mountPoints(read(t, {stopAtEUnit, nullptr}, &rc)),
              (std::vector<std::string>{"/volumeX1", "/volume1"}));
    EXPECT_EQ(rc, 0);

    // Abandon: nothing handed out, the caller's list left as it was.
    auto abandonAtUsb = [](const VolumeTableRow *row, void *) -> int {
        return row->location == VolumeLocationUsb ? VolumeTableAbandon : VolumeTableKeep;
    };
    // A sentinel row whose address shows whether the reader wrote to the out pointer.
    VolumeTableRow before{};
    VolumeTableRow *rows = &before;
    VolumeTableFilter abandon{abandonAtUsb, nullptr};
    EXPECT_EQ(VolumeTableEnumFrom(t.c_str(), &rows, &abandon), -1);
    EXPECT_EQ(rows, &before);

    // Called with a null row, the location filter answers Abandon.
    EXPECT_EQ(VELMVolumeLocationFilter(nullptr, nullptr), VolumeTableAbandon);
}

TEST_F(VolumeTable, MissingTableAndBadArguments)
{
    VolumeTableRow before{};
    VolumeTableRow *rows = &before;
    VolumeTableFilter filter{keepAll, nullptr};
    // A missing table is not an error: the call returns 0 and leaves the out list as it was.
    EXPECT_EQ(VolumeTableEnumFrom((dir_ / "absent").c_str(), &rows, &filter), 0);
    EXPECT_EQ(rows, &before) << "without a table the out list is left as it was";
    EXPECT_EQ(VolumeTableEnumFrom(dir_.path().c_str(), &rows, &filter), 0) << "a directory is no table";
    EXPECT_EQ(rows, &before);

    std::string t = table("/dev/md2 /volume1 normal idle loc-internal cnr-internal\n");
    // A null out pointer returns -1 and records VelmErrBadParameter. A null filter and a filter
    // with no rule also return -1, and none of these touch the list.
    EXPECT_EQ(VolumeTableEnumFrom(t.c_str(), nullptr, &filter), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(VolumeTableEnumFrom(t.c_str(), &rows, nullptr), -1);
    VolumeTableFilter noRule{nullptr, nullptr};
    EXPECT_EQ(VolumeTableEnumFrom(t.c_str(), &rows, &noRule), -1);
    EXPECT_EQ(rows, &before);
}

// VELMVolumePathParse returns 1 for a recognised prefix with its number and type, 0 for no match,
// and -1 for bad arguments. A bare "/volume" or "/volumeSATA" gives number 0. Text after the
// digits is rejected for "/volume" and "/volumeX" but accepted for "/volumeUSB1xyz". A number too
// large for an int is rejected. The prefix must start the path, as "/mnt/volume1" shows.
TEST(VolumePathParse, Classification)
{
    struct Case {
        const char *path;
        int rc;
        int number;
        int type;
    };
    const Case cases[] = {
        {"/volume1", 1, 1, VolumePathInternal},
        {"/volume12/share/dir", 1, 12, VolumePathInternal},
        {"/volume", 1, 0, VolumePathInternal},
        {"/volume12abc", 0, 0, 0},
        {"/volumes", 0, 0, 0},
        {"/volume-1", 0, 0, 0},
        {"/volume99999999999", 0, 0, 0},
        {"/volumeX3", 1, 3, VolumePathEUnit},
        {"/volumeX3b/x", 0, 0, 0},
        {"/volumeUSB1xyz", 1, 1, VolumePathUsb},
        {"/volumeUSB2/usbshare", 1, 2, VolumePathUsb},
        {"/volumeSATA", 1, 0, VolumePathSata},
        {"/volumeSATA/satashare", 1, 0, VolumePathSata},
        {"/volumeGluster7", 1, 7, VolumePathGluster},
        {"/mnt/volume1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The outputs are preset to -5, so an output the parser failed to write shows as a
        // mismatch. They are checked only on rc 1.
        int number = -5;
        int type = -5;
        int rc = VELMVolumePathParse(c.path, &number, &type);
        EXPECT_EQ(rc, c.rc) << c.path;
        if (rc == 1) {
            EXPECT_EQ(number, c.number) << c.path;
            EXPECT_EQ(type, c.type) << c.path;
        }
    }
    int n = 0;
    int t = 0;
    // A null argument gives -1, apart from the 0 for a non-matching path.
    EXPECT_EQ(VELMVolumePathParse(nullptr, &n, &t), -1);
    EXPECT_EQ(VELMVolumePathParse("/volume1", nullptr, &t), -1);
    EXPECT_EQ(VELMVolumePathParse("/volume1", &n, nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST(VolumePathParseEx, BasePaths)
{
    struct Case {
        const char *path;
        int rc;
        const char *base;
        int type;
    };
    // "/volumeUSB1/usbshare" is 20 characters, plus 200 'z's and "/file", so its base path must be
    // cut to 127 characters.
    const std::string longShare = "/volumeUSB1/usbshare" + std::string(200, 'z') + "/file";
    // The base path keeps ".snap_N" only for a plain number: ".snap_7" stays, while ".snapx" and
    // ".snap_01" drop to the volume. The share number may have leading zeros ("usbshare01-2"), but
    // the volume number may not ("/volume01", "/volumeX06"). A "satashare" after "/volumeSATA1"
    // must be alone or followed by a number and a dash ("satashare1-3"); after a bare
    // "/volumeSATA", trailing text such as "X" is dropped.
    const Case cases[] = {
        {"/volume3.snap_7/dir", 0, "/volume3.snap_7", VolumePathInternal},
        {"/volume3/dir/file", 0, "/volume3", VolumePathInternal},
        {"/volume3", 0, "/volume3", VolumePathInternal},
        {"/volume3.snapx/dir", 0, "/volume3", VolumePathInternal},
        {"/volumeGluster2/brick", 0, "/volumeGluster2", VolumePathGluster},
        {"/volumeX4/share", 0, "/volumeX4", VolumePathEUnit},
        {"/volumeUSB1/usbshare1-2/dir", 0, "/volumeUSB1/usbshare1-2", VolumePathUsb},
        {"/volumeUSB1/usbshare1/dir", 0, "/volumeUSB1/usbshare1", VolumePathUsb},
        {"/volumeUSB1/usbshare", 0, "/volumeUSB1/usbshare", VolumePathUsb},
        {"/volumeUSB1/other", -1, nullptr, 0},
        {"/volumeSATA1/satashare1-3/x", 0, "/volumeSATA1/satashare1-3", VolumePathSata},
        {"/volumeSATA1/satashare", 0, "/volumeSATA1/satashare", VolumePathSata},
        {"/volumeSATA1/satashare/dir", 0, "/volumeSATA1/satashare", VolumePathSata},
        {"/volumeSATA1/satashare1", -1, nullptr, 0},
        // numbers that no volume directory is named with give no base of another volume
        {"/volume01/dir", -1, nullptr, 0},
        {"/volumeX06", -1, nullptr, 0},
        {"/volume 1", -1, nullptr, 0},
        {"/volume+1/dir", -1, nullptr, 0},
        {"/volume4294967297/dir", -1, nullptr, 0},
        {"/volume1.snap_01/dir", 0, "/volume1", VolumePathInternal},
        {"/volumeUSB1/usbshare01-2/dir", 0, "/volumeUSB1/usbshare01-2", VolumePathUsb},
        {"/volumeSATA/satashare2-5/x", 0, "/volumeSATA/satashare2-5", VolumePathSata},
        {"/volumeSATA/satashare", 0, "/volumeSATA/satashare", VolumePathSata},
        {"/volumeSATA/satashareX", 0, "/volumeSATA/satashare", VolumePathSata},
        {"/volumeSATA/other", -1, nullptr, 0},
        {"/volumeX/share", -1, nullptr, 0},
        {"/mnt/usb", -1, nullptr, 0},
        {longShare.c_str(), 0, nullptr, VolumePathUsb},
    };
    // Unlike VELMVolumePathParse, this parser returns 0 on a match and -1 both for no match and
    // for bad arguments.
    for (const Case &c : cases) {
        VolumePathInfo info{};
        // Cleared for each case, so the no-match branch can check that the record stayed 0.
        QARNCErrSet(0, nullptr, 0);
        int rc = VELMVolumePathParseEx(c.path, &info);
        EXPECT_EQ(rc, c.rc) << c.path;
        if (rc == 0) {
            EXPECT_EQ(info.type, c.type) << c.path;
            if (c.base != nullptr) {
                EXPECT_STREQ(info.basePath, c.base) << c.path;
            } else {
                // The case with a null base is the long USB share, whose base is the first 127
                // characters.
                EXPECT_EQ(std::string(info.basePath), longShare.substr(0, 127)) << "cut to 127 characters";
            }
        } else {
            // A non-matching path returns -1 but records no error, which is how it differs from a
            // bad argument.
            EXPECT_EQ(QARNCErrGet(), 0) << "a path that fits no form is no failure of the record";
        }
    }
    VolumePathInfo info{};
    // Null arguments also return -1; only the recorded VelmErrBadParameter tells them apart from a
    // non-matching path.
    EXPECT_EQ(VELMVolumePathParseEx(nullptr, &info), -1);
    EXPECT_EQ(VELMVolumePathParseEx("/volume1", nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

}  // namespace
