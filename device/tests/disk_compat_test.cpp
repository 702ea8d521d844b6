// The compatibility intervals of a firmware entry, the JSON getters and the
// lookup in a database file, on entries given as text.
#include "velm.h"
#include "disk/disk_compat_internal.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Holds the one reference json_tokener_parse returns and drops it with json_object_put when the
// wrapper goes out of scope. Copies are deleted so two wrappers never put the same tree. obj is
// null when the text does not parse, so each test asserts it before use.
struct Json {
    explicit Json(const std::string &text) : obj(json_tokener_parse(text.c_str())) {}
    ~Json() { json_object_put(obj); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    json_object *obj;
};

// Two boundaries make three intervals, and the cases read them this way: below 100.0 gives status
// 3, from 100.0 up to below 200.0 gives 2, and 200.0 or later gives 1. A release equal to a
// boundary falls in the interval after it, so not_support, unverified and support map to 3, 2 and
// 1.
const char kThree[] = R"({"orx_ver": ["100.0", "200.0"], "compatibility_interval": [
    {"compatibility": "not_support"}, {"compatibility": "unverified"}, {"compatibility": "support"}]})";

// rc is the expected return and status the expected out value; a status of -7 means the call must
// not write it.
struct IntervalCase {
    std::string what;
    std::string entry;
    std::string version;
    int rc;
    int status;
};

TEST(DiskCompatInterval, ReleaseFallsInItsInterval)
{
    // Intervals must number one more than boundaries, so two and two, or an entry with neither
    // array, fails with -1. An unknown text such as Support with a capital gives 2, while an
    // interval with no compatibility key, or a null one, gives 0.
    const std::vector<IntervalCase> cases = {
        {"below the first boundary", kThree, "99.9", 0, 3},
        {"at the first boundary", kThree, "100.0", 0, 2},
        {"inside the middle", kThree, "150.5", 0, 2},
        {"at the last boundary", kThree, "200.0", 0, 1},
        {"after the last", kThree, "300.1", 0, 1},
        {"a build without nano", kThree, "150", 0, 2},
        // Compared as one float, 7321.10 would fall below 7321.9.
        {"nano of two digits", R"({"orx_ver": ["7321.9"], "compatibility_interval": [
             {"compatibility": "not_support"}, {"compatibility": "support"}]})", "7321.10", 0, 1},
        {"nano just below", R"({"orx_ver": ["7321.9"], "compatibility_interval": [
             {"compatibility": "not_support"}, {"compatibility": "support"}]})", "7321.8", 0, 3},
        {"no boundaries, one interval",
         R"({"compatibility_interval": [{"compatibility": "support"}]})", "1.0", 0, 1},
        {"two and two", R"({"orx_ver": ["1.0", "2.0"], "compatibility_interval": [
             {"compatibility": "support"}, {"compatibility": "support"}]})", "1.5", -1, -7},
        {"neither array", R"({"other": 1})", "1.0", -1, -7},
        // A boundary that is no number is passed over but keeps its place.
        {"a boundary x", R"({"orx_ver": ["x", "200.0"], "compatibility_interval": [
             {"compatibility": "not_support"}, {"compatibility": "unverified"}, {"compatibility": "support"}]})",
         "150.0", 0, 2},
        {"a boundary x, later release", R"({"orx_ver": ["x", "200.0"], "compatibility_interval": [
             {"compatibility": "not_support"}, {"compatibility": "unverified"}, {"compatibility": "support"}]})",
         "250.0", 0, 1},
        {"a version that is no number reads as 0", kThree, "new", 0, 3},
        {"another text", R"({"compatibility_interval": [{"compatibility": "Support"}]})", "1.0", 0, 2},
        {"no compatibility", R"({"compatibility_interval": [{"other": "support"}]})", "1.0", 0, 0},
        {"a null interval", R"({"compatibility_interval": [null]})", "1.0", 0, 0},
    };
    for (const auto &c : cases) {
        Json entry(c.entry);
        ASSERT_NE(entry.obj, nullptr) << c.what;
        // Starting at -7 tells a failing call that writes nothing apart from any status it could
        // set.
        int status = -7;
        EXPECT_EQ(VELMDiskCompatibilityIntervalGet(entry.obj, c.version.c_str(), &status), c.rc) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
    }
    int status = -7;
    Json entry(kThree);
    // Each null argument fails with -1 before status is written, so the -7 set above survives all
    // three calls.
    EXPECT_EQ(VELMDiskCompatibilityIntervalGet(nullptr, "1.0", &status), -1);
    EXPECT_EQ(VELMDiskCompatibilityIntervalGet(entry.obj, nullptr, &status), -1);
    EXPECT_EQ(VELMDiskCompatibilityIntervalGet(entry.obj, "1.0", nullptr), -1);
    EXPECT_EQ(status, -7);
}

TEST(DiskCompatJson, GettersLendWhatIsThere)
{
    Json obj(R"({"s": "text", "n": 12, "a": [1, 2], "o": {}})");
    char buf[8] = "";
    EXPECT_EQ(VELMDiskCompatibilityJsonStringGet(obj.obj, "s", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "text");
    // A number is lent as its text, so 12 reads back as "12".
    EXPECT_EQ(VELMDiskCompatibilityJsonStringGet(obj.obj, "n", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "12");
    // With a size of 3 the copy is cut to "te": two characters and the terminator.
    EXPECT_EQ(VELMDiskCompatibilityJsonStringGet(obj.obj, "s", buf, 3), 0);
    EXPECT_STREQ(buf, "te");
    EXPECT_EQ(VELMDiskCompatibilityJsonStringGet(obj.obj, "missing", buf, sizeof(buf)), -1);
    // A negative size fails with -1, as do a missing key and a null object.
    EXPECT_EQ(VELMDiskCompatibilityJsonStringGet(obj.obj, "s", buf, -1), -1);
    EXPECT_EQ(VELMDiskCompatibilityJsonStringGet(nullptr, "s", buf, sizeof(buf)), -1);

    json_object *array = nullptr;
    EXPECT_EQ(VELMDiskCompatibilityJsonArrayGet(obj.obj, "a", &array), 0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(json_object_array_length(array), 2u);
    json_object *other = nullptr;
    // Only an array counts: an object under the key, or a missing key, fails with -1 and leaves
    // the out pointer null.
    EXPECT_EQ(VELMDiskCompatibilityJsonArrayGet(obj.obj, "o", &other), -1);
    EXPECT_EQ(VELMDiskCompatibilityJsonArrayGet(obj.obj, "missing", &other), -1);
    EXPECT_EQ(other, nullptr);
    // Lent, not given: the object still holds the only reference.
    Json again(R"({"a": [1]})");
    json_object *lent = nullptr;
    ASSERT_EQ(VELMDiskCompatibilityJsonArrayGet(again.obj, "a", &lent), 0);
    EXPECT_EQ(json_object_put(again.obj), 1);   // freed the whole tree: no reference was taken
    // Clearing obj keeps the wrapper's destructor from putting the freed tree a second time.
    again.obj = nullptr;
}

// A listed model whose entry is null has no firmware entry: unknown, not
// "not listed".
TEST(DiskCompatLookUp, ListedModelWithoutEntries)
{
    // mkdtemp fills in the six X in place, so the template has to be a writable array.
    char dir[] = "/tmp/compat-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/host_v7.db";
    const std::string support = R"({"compatibility_interval": [{"compatibility": "support"}]})";
    const struct {
        const char *what;
        std::string models;
        int status;
    } cases[] = {
        {"exact key, null entry", R"("Disk A": null)", DiskCompatUnknown},
        {"pattern key, null entry", R"("^disk": null, "Disk A": {"default": )" + support + "}",
         DiskCompatSupport},   // the exact key wins
        {"only a pattern key, null entry", R"("^disk": null)", DiskCompatUnknown},
        {"not listed", R"("Other": {"default": )" + support + "}", DiskCompatUnverified},
        {"listed, default entry", R"("Disk A": {"default": )" + support + "}", DiskCompatSupport},
    };
    for (const auto &c : cases) {
        // Each case rewrites the same file; the temporary stream is flushed and closed at the end
        // of the statement, before the lookup opens the file.
        std::ofstream(path) << R"({"disk_compatbility_info": {)" + c.models + "}}";
        // Model, firmware and the two numbers stay the same in every case, so only the models
        // object decides: an exact key beats a pattern, a null entry gives unknown, and a model
        // nobody lists gives unverified.
        EXPECT_EQ(DiskCompatibilityDBLookUp(path.c_str(), "Disk A", "fw", 7400, 0), c.status) << c.what;
    }
    // Removes the directory with the database in it; the quotes keep the path one word for the
    // shell.
    std::string cmd = std::string("rm -rf '") + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
