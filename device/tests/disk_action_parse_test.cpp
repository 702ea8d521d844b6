// Disk action files as parsed into the table: attributes, action names,
// entries dropped, optional and required files, entities; build ranges.
#include "velm.h"
#include "core/tests/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Each test gets its own temporary folder and an empty table {0, nullptr}. TearDown frees the
// table even after a failed assertion, so entries left by any parse are released.
class DiskActionFiles : public ::testing::Test {
protected:
    // Stops the test if no temporary folder could be made, so File never writes to a path relative
    // to the working folder.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    void TearDown() override { VELMDiskParseEnumFree(&table_); }
    // Writes content to name inside the temporary folder and returns the full path. The stream is
    // a temporary that closes at the end of the statement, so the file is complete before any
    // parse opens it.
    std::string File(const std::string &name, const std::string &content)
    {
        std::string path = dir_ / name;
        std::ofstream(path) << content;
        return path;
    }
    testutil::TempDir dir_;
    DiskActionTable table_ = {0, nullptr};
};

TEST_F(DiskActionFiles, AttributesAreCutTrimmedAndFoundInAnyCase)
{
    // Of the seven elements, four entries remain in file order. The <other> element is not
    // selected by the path, "dropped" names no known action, and "empty" has no action text.
    std::string path = File("a.xml",
                            "<?xml version=\"1.0\"?>\n<disk_control>\n"
                            // 40 characters: cut to 31, then the blanks go.
                            "<disk model=\"  ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\">ncq_off</disk>\n"
                            "<disk MODEL='\"WD.*\"' FirmWare=\" 80.00A80 \" Serial=\"S1\" EUNIT=\"EBX-B\" "
                            "Version=\"1000-2000\" VENDOR=\"^ATA\" AdapterCard=\"M2CARD-A\" "
                            "Extra_Info=\"sixty\" bogus=\"x\">Timeout_15</disk>\n"
                            "<disk model=\"X\" internal=\"\">Sct_Off</disk>\n"
                            "<disk model=\"dropped\">NO_SUCH_ACTION</disk>\n"
                            "<disk model=\"empty\"></disk>\n"
                            "<other model=\"ALL\">SCT_OFF</other>\n"
                            "<disk model=\"last\">dummy</disk>\n"
                            "</disk_control>\n");
    ASSERT_EQ(VELMDiskParseEnum(path.c_str(), &table_, VELM_DISK_ACTION_XPATH, 0), 0);
    ASSERT_EQ(table_.count, 4);
    const DiskActionEntry *e = table_.entries;
    // The model keeps its first 31 characters (two blanks and 29 others), and the trim then
    // removes the blanks, leaving the 29 characters expected here.
    EXPECT_STREQ(e[0].model, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012");
    // The action text is stored upper-cased, so "ncq_off" is read as NCQ_OFF.
    EXPECT_STREQ(e[0].actionName, "NCQ_OFF");
    EXPECT_EQ(e[0].action, DiskActionNcqOff);
    // With no internal attribute the flag is 0. Entry 2 shows that an empty internal="" still
    // gives 1, so presence alone counts.
    EXPECT_EQ(e[0].internal, 0);
    // The value '"WD.*"' loses its inner quotes and the firmware " 80.00A80 " loses its blanks.
    // Attribute names such as FirmWare or EUNIT match in any case, and the unknown bogus attribute
    // is ignored.
    EXPECT_STREQ(e[1].model, "WD.*");
    EXPECT_STREQ(e[1].firmware, "80.00A80");
    EXPECT_STREQ(e[1].serial, "S1");
    EXPECT_STREQ(e[1].eunit, "EBX-B");
    EXPECT_STREQ(e[1].version, "1000-2000");
    EXPECT_STREQ(e[1].vendor, "^ATA");
    EXPECT_STREQ(e[1].adaptercard, "M2CARD-A");
    EXPECT_STREQ(e[1].extraInfo, "sixty");
    EXPECT_STREQ(e[1].actionName, "TIMEOUT_15");
    EXPECT_EQ(e[1].action, DiskActionTimeout15);
    EXPECT_EQ(e[2].internal, 1);
    EXPECT_EQ(e[2].action, DiskActionSctOff);
    // The dropped entry's place is taken by the next one.
    EXPECT_STREQ(e[3].model, "last");
    EXPECT_EQ(e[3].action, DiskActionDummy);
}

TEST_F(DiskActionFiles, OptionalAndRequiredFiles)
{
    std::string good = File("good.xml", "<disk_control><disk model=\"ALL\">APM_254</disk></disk_control>");
    std::string custom = File("custom.xml", "<disk_control_custom><disk model=\"C\">EPC_OFF</disk></disk_control_custom>");
    std::string damaged = File("damaged.xml", "<disk_control><disk model=\"ALL\">APM_254</disk>");
    std::string empty = File("empty.xml", "");
    std::string none = File("none.xml", "<disk_control><other/></disk_control>");
    std::string absent = dir_ / "absent.xml";

    // Seeds the table with one entry so the calls below show whether they keep it, append to it or
    // clear it.
    ASSERT_EQ(VELMDiskParseEnum(good.c_str(), &table_, VELM_DISK_ACTION_XPATH, 0), 0);
    for (const std::string &p : {absent, damaged, empty, none, dir_.path()}) {
        // With the last argument 1 the file is optional. If it is absent, truncated, empty, has no
        // disk entries or is a folder, the call still returns 0 and leaves the seeded entry.
        EXPECT_EQ(VELMDiskParseEnum(p.c_str(), &table_, VELM_DISK_ACTION_CUSTOM_XPATH, 1), 0) << p;
        EXPECT_EQ(table_.count, 1) << p;
    }
    // A good optional file read with the custom path is appended after the existing entry instead
    // of replacing it.
    ASSERT_EQ(VELMDiskParseEnum(custom.c_str(), &table_, VELM_DISK_ACTION_CUSTOM_XPATH, 1), 0);
    ASSERT_EQ(table_.count, 2);
    EXPECT_STREQ(table_.entries[0].actionName, "APM_254");
    EXPECT_STREQ(table_.entries[1].actionName, "EPC_OFF");

    // A required file that fails empties the table.
    for (const std::string &p : {absent, damaged, empty, none}) {
        // The table is reseeded each round because the failing call before it emptied the table.
        ASSERT_EQ(VELMDiskParseEnum(good.c_str(), &table_, VELM_DISK_ACTION_XPATH, 0), 0);
        // With 0 the file is required. The same failures return -1 and free the table back to {0,
        // nullptr}, and this includes a well-formed file with no disk entry.
        EXPECT_EQ(VELMDiskParseEnum(p.c_str(), &table_, VELM_DISK_ACTION_XPATH, 0), -1) << p;
        EXPECT_EQ(table_.count, 0) << p;
        EXPECT_EQ(table_.entries, nullptr) << p;
    }
    // A null path or a null table returns -1 even when the optional flag is set.
    EXPECT_EQ(VELMDiskParseEnum(nullptr, &table_, VELM_DISK_ACTION_XPATH, 1), -1);
    EXPECT_EQ(VELMDiskParseEnum(good.c_str(), nullptr, VELM_DISK_ACTION_XPATH, 1), -1);
}

TEST_F(DiskActionFiles, FreeingEmptiesTheTableSoTheNextParseStartsClean)
{
    std::string good = File("good.xml", "<disk_control><disk model=\"M\">APM_254</disk></disk_control>");
    ASSERT_EQ(VELMDiskParseEnum(good.c_str(), &table_, VELM_DISK_ACTION_XPATH, 0), 0);
    // After Free the count is 0, so the next parse gives one entry, not two.
    ASSERT_EQ(VELMDiskParseEnumFree(&table_), 0);
    EXPECT_EQ(table_.count, 0);
    ASSERT_EQ(VELMDiskParseEnum(good.c_str(), &table_, VELM_DISK_ACTION_XPATH, 0), 0);
    ASSERT_EQ(table_.count, 1);
    EXPECT_STREQ(table_.entries[0].model, "M");
    EXPECT_EQ(VELMDiskParseEnumFree(nullptr), -1);
}

TEST_F(DiskActionFiles, EntitiesAreNotExpanded)
{
    std::string secret = File("secret.txt", "SCT_OFF");
    std::string path = File("entity.xml",
                            "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE disk_control [\n"
                            "  <!ENTITY ext SYSTEM \"file://" + secret + "\">\n"
                            "  <!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">\n"
                            "]>\n"
                            "<disk_control>\n"
                            "<disk model=\"ALL\">&ext;</disk>\n"
                            "<disk model=\"ALL\">&net;</disk>\n"
                            "<disk model=\"ALL\">NCQ_ON</disk>\n"
                            "</disk_control>\n");
    // Both entity references are left unexpanded, so neither disk gets an action and the SCT_OFF
    // text in secret.txt never appears. Only NCQ_ON remains.
    ASSERT_EQ(VELMDiskParseEnum(path.c_str(), &table_, VELM_DISK_ACTION_XPATH, 0), 0);
    ASSERT_EQ(table_.count, 1);
    EXPECT_EQ(table_.entries[0].action, DiskActionNcqOn);
}

TEST(DiskActionNames, EveryNameInAnyCaseAndNoOther)
{
    // The list is in action-code order: each name's index must equal its DiskAction value, and the
    // loop bound 22 must equal the list's length.
    const char *names[] = {"APM_255",    "APM_254",    "NCQ_OFF",  "NCQ_ON",       "WD_IDLE_CHECK",
                           "DSLEEP_WCACHE_OFF", "WD_IDLE_OFF", "WCACHE_OFF", "HIBERNATION_OFF", "DSLEEP_OFF",
                           "TIMEOUT_15", "TIMEOUT_23", "SECERA_OFF", "EPC_OFF", "SCT_OFF",
                           "WCACHE_OFF_DISABLE", "TRIM_OFF", "DZAT_OFF", "DSL_OFF", "NCQ_ADJUST",
                           "DUMMY",      "START_STOP"};
    for (int code = 0; code < 22; ++code) {
        std::string lower = names[code];
        for (char &c : lower) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        int action = -1;
        char canon[32] = "";
        // Lower-case input is accepted, and the canonical upper-case name is written to canon.
        ASSERT_EQ(VELMDiskParseAction(lower.c_str(), &action, canon, sizeof(canon)), 0) << lower;
        EXPECT_EQ(action, code);
        EXPECT_STREQ(canon, names[code]);
    }
    int action = -1;
    char canon[32] = "keep";
    // Only a whole, exact name matches. A trailing blank, the empty string, the prefix SCT and
    // APM_2550 each return -1 and set action to DiskActionUnknown.
    for (const char *bad : {"SCT_OFF ", "", "SCT", "APM_2550"}) {
        EXPECT_EQ(VELMDiskParseAction(bad, &action, canon, sizeof(canon)), -1) << bad;
        EXPECT_EQ(action, DiskActionUnknown);
    }
    // A zero-sized name buffer or a null action pointer returns -1.
    EXPECT_EQ(VELMDiskParseAction("DUMMY", &action, canon, 0), -1);
    EXPECT_EQ(VELMDiskParseAction("DUMMY", nullptr, canon, 32), -1);
    // The canonical name is cut to the buffer.
    char small[4];
    // A buffer of 4 holds three characters and the terminator, giving "DUM", and the call still
    // succeeds.
    ASSERT_EQ(VELMDiskParseAction("dummy", &action, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "DUM");
}

TEST(DiskActionVersions, Ranges)
{
    // Each case gives a comma-separated list of inclusive from-to builds and whether build falls
    // inside it (1) or not (0). A "$" upper bound is open-ended only where it ends the whole
    // string, so "3000-$,1000-2000" matches 1500 but not 3500, and "1000-$ " matches nothing.
    struct Case {
        const char *ranges;
        unsigned build;
        int expected;
    } cases[] = {
        {"1000-2000,3000-$", 1000, 1},
        {"1000-2000,3000-$", 2000, 1},
        {"1000-2000,3000-$", 2500, 0},
        {"1000-2000,3000-$", 3000, 1},
        {"1000-2000,3000-$", 4294967295u, 1},
        {"1000-2000,3000-$", 999, 0},
        {"3000-$,1000-2000", 1500, 1},
        {"3000-$,1000-2000", 3500, 0},
        {"1000", 1000, 0},
        {"900,1000-2000", 1500, 1},
        {"1000-", 1000, 0},
        {"-2000", 1000, 0},
        {"1000-2000x", 1500, 0},
        {" 1000-2000", 1500, 0},
        {"+1000-2000", 1500, 0},
        {"2000-1000", 1500, 0},
        {"0-4294967295", 4294967295u, 1},
        {"0-4294967296", 5, 0},
        {"1000-$ ", 1500, 0},
        {"", 1500, 0},
        {",", 1500, 0},
        {"1000-2000,", 1500, 1},
    };
    // A part that is not a plain from-to pair matches nothing, while the other parts are still
    // tried. Examples are "1000", "1000-2000x", " 1000-2000", "+1000-2000", "2000-1000" and a
    // bound above 4294967295. So "900,1000-2000" still matches 1500, and a trailing comma does no
    // harm.
    for (const Case &c : cases) {
        EXPECT_EQ(VELMDiskActionVersionMatch(c.build, c.ranges), c.expected) << c.ranges << " " << c.build;
    }
    // A null list matches no build.
    EXPECT_EQ(VELMDiskActionVersionMatch(1, nullptr), 0);
}

TEST(DiskActionLists, FreeingEmptiesTheList)
{
    DiskActionList *list = nullptr;
    for (int i = 0; i < 3; ++i) {
        // Three zeroed nodes are pushed at the head, giving Free a chain of three to walk.
        auto *node = static_cast<DiskActionList *>(calloc(1, sizeof(DiskActionList)));
        node->next = list;
        list = node;
    }
    // Free releases the chain and sets the head to null. A second call on the null head, and a
    // call with a null pointer, must both return without effect.
    VELMDiskActionListFree(&list);
    EXPECT_EQ(list, nullptr);
    VELMDiskActionListFree(&list);
    VELMDiskActionListFree(nullptr);
}

}  // namespace
