// Service configuration files in the sandbox appliance: the three file types
// and their merge, validation and moving aside, run keys, and rewriting an
// entry's array.
#include "velm.h"

#include "sandbox_print.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using sandbox::logged;
using sandbox::runPrinting;

// Base files, then override files, then runtime files. A later file's top-level key replaces the
// earlier one's.
constexpr char kBaseDir[] = "/usr/velm/etc/velmservice.d/";
constexpr char kOverrideDir[] = "/usr/velm/etc/velmservice.override/";
constexpr char kRuntimeDir[] = "/run/velmservice/service/";

// A base file that passes validation, with extra top-level members.
std::string baseFile(const std::string &extra = "")
{
    // The least validation accepts: a string auto_start and a non-empty init_job_map.upstart
    // array. Extra members are spliced in after them.
    return "{ \"auto_start\": \"yes\", \"init_job_map\": { \"upstart\": [ \"job\" ] }" +
           (extra.empty() ? "" : ", " + extra) + " }";
}

void printString(const char *service, const char *key)
{
    char buf[64] = "";
    // Returns 1 for a string value, 0 for a missing key, and -1 for a non-string value or a
    // service without a base file.
    int rc = VELMServiceCfgStringValueGet(service, key, buf, sizeof(buf));
    printf("%s.%s=%d:%s\n", service, key, rc, rc == 1 ? buf : "");
}

void printList(const char *label, SzList *list)
{
    printf("%s:", label);
    for (int i = 0; i < list->nItem; ++i) {
        printf(" %s", QARNCSzListGet(list, i));
    }
    printf("\n");
}

TEST(ServiceCfg, LaterFilesReplaceTopLevelKeys)
{
    sandbox::Appliance a;
    a.writeFile(std::string(kBaseDir) + "svc.cfg",
                baseFile("\"k1\": \"base\", \"k2\": \"base\", \"k3\": \"base\", \"nested\": { \"a\": \"1\", \"b\": \"2\" }"));
    a.writeFile(std::string(kOverrideDir) + "svc.cfg", "{ \"k2\": \"over\", \"k3\": \"over\", \"nested\": { \"a\": \"9\" } }");
    a.writeFile(std::string(kRuntimeDir) + "svc.cfg", "{ \"k3\": \"run\", \"n\": 5 }");
    a.writeFile(std::string(kBaseDir) + "plain.cfg", baseFile("\"k1\": \"plain\""));
    std::string out = runPrinting(a, [] {
        printString("svc", "k1");
        printString("svc", "k2");
        printString("svc", "k3");
        printString("svc", "n");         // not a string
        printString("svc", "missing");
        printString("plain", "k1");      // no override, no runtime file
        printString("gone", "k1");       // no base file
        // The caller owns the merged object and releases it with json_object_put.
        json_object *merged = VELMServiceCfgMergedObjectGet("svc");
        json_object *nested = nullptr;
        json_object_object_get_ex(merged, "nested", &nested);
        // A later file replaces a top-level object whole: the override's nested has only "a", and
        // base's "b" is gone.
        printf("nested=%s\n", json_object_to_json_string_ext(nested, JSON_C_TO_STRING_PLAIN));
        json_object_put(merged);
    });
    EXPECT_EQ(out,
              "svc.k1=1:base\n"
              "svc.k2=1:over\n"
              "svc.k3=1:run\n"
              "svc.n=-1:\n"
              "svc.missing=0:\n"
              "plain.k1=1:plain\n"
              "gone.k1=-1:\n"
              "nested={\"a\":\"9\"}\n");
}

// Merging shares the values: both objects can be released in either order,
// and a source that is no object changes nothing.
TEST(ServiceCfgMerge, SharesValuesByReference)
{
    for (bool sourceFirst : {true, false}) {
        json_object *dst = json_tokener_parse("{ \"a\": 1, \"b\": [ 1 ], \"c\": \"kept\" }");
        json_object *src = json_tokener_parse("{ \"b\": { \"x\": [ 2 ] }, \"d\": \"new\" }");
        json_object *array = json_tokener_parse("[ 3 ]");
        ASSERT_TRUE(dst && src && array);
        // src's "b" replaces dst's and "d" is added. The expected text shows the replaced key
        // moved after "c".
        VELMServiceCfgObjectMerge(src, dst);
        // An array source and merging dst into itself leave dst unchanged.
        VELMServiceCfgObjectMerge(array, dst);
        VELMServiceCfgObjectMerge(dst, dst);
        EXPECT_STREQ(json_object_to_json_string_ext(dst, JSON_C_TO_STRING_PLAIN),
                     "{\"a\":1,\"c\":\"kept\",\"b\":{\"x\":[2]},\"d\":\"new\"}");
        // Releasing either object first still leaves "b" readable through the other, because the
        // value is shared with its reference count raised.
        json_object_put(sourceFirst ? src : dst);
        json_object *b = nullptr;
        json_object_object_get_ex(sourceFirst ? dst : src, "b", &b);
        EXPECT_STREQ(json_object_to_json_string_ext(b, JSON_C_TO_STRING_PLAIN), "{\"x\":[2]}");
        json_object_put(sourceFirst ? dst : src);
        json_object_put(array);
    }
}

// An override or runtime file that holds no object is removed on reading;
// one that does not parse reads as empty and stays.
TEST(ServiceCfg, BadOptionalFiles)
{
    sandbox::Appliance a;
    const std::string runtime = std::string(kRuntimeDir) + "svc.cfg";
    const std::string override = std::string(kOverrideDir) + "svc.cfg";
    a.writeFile(std::string(kBaseDir) + "svc.cfg", baseFile("\"k1\": \"base\""));
    // A runtime file holding an array is removed when read, and the log names its type as 2. The
    // truncated override stays and reads as empty.
    a.writeFile(runtime, "[ \"custom\" ]");
    a.writeFile(override, "{ \"k1\": ");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        printString("svc", "k1");
        // Prints "object" even though the runtime file was just removed.
        printf("runtime=%s\n", VELMServiceCfgRootObjectGet("svc", ServiceCfgFileRuntime) ? "object" : "none");
    }, &log);
    EXPECT_EQ(out, "svc.k1=1:base\nruntime=object\n");
    EXPECT_FALSE(a.exists(runtime));
    EXPECT_EQ(a.readFile(override), "{ \"k1\": ");
    EXPECT_TRUE(logged(log, "Incorrect object format on service [svc] type [2] config, remove file "
                            "[/run/velmservice/service/svc.cfg]"))
        << sandbox::allLines(log);

    // Rewriting an entry of a runtime file that holds an array fails.
    a.writeFile(runtime, "[ 1 ]");
    out = runPrinting(a, [] {
        SzList *list = QARNCSzListAlloc(512);
        QARNCSzListPush(&list, "x");
        printf("set=%d\n", VELMServiceCfgConfigInfoSet("svc", ServiceCfgInfoCustom, list));
        QARNCSzListFree(list);
    }, &log);
    EXPECT_EQ(out, "set=-1\n");
    EXPECT_TRUE(logged(log, "Failed to get json object for set service config info")) << sandbox::allLines(log);
    EXPECT_FALSE(a.exists(runtime));
}

// Listing the services moves base files found bad into the error directory;
// names not ending in ".cfg" are no services.
TEST(ServiceCfg, ListingMovesBadBaseFilesAside)
{
    sandbox::Appliance a;
    struct Bad {
        const char *name;
        std::string content;
        const char *message;
    } bad[] = {
        {"no_auto_start", "{ \"init_job_map\": { \"upstart\": [ \"j\" ] } }", "required key [auto_start] not exist"},
        {"number_auto_start", "{ \"auto_start\": 1, \"init_job_map\": { \"upstart\": [ \"j\" ] } }",
         "[auto_start] json type is not correct"},
        {"no_job_map", "{ \"auto_start\": \"yes\" }", "required key [init_job_map] not exist"},
        {"no_upstart", "{ \"auto_start\": \"yes\", \"init_job_map\": { \"sysv\": [ \"j\" ] } }",
         "required key [upstart] not exist"},
        {"empty_upstart", "{ \"auto_start\": \"yes\", \"init_job_map\": { \"upstart\": [ ] } }",
         "[upstart] json array is empty"},
        {"resource_string", baseFile("\"required_resource\": \"vol\""), "[required_resource] is not a json type object"},
        {"empty_share", baseFile("\"required_resource\": { \"share\": [ ] }"), "[share] json array is empty"},
        {"hook_array", baseFile("\"start_hook\": [ \"x\" ]"), "[start_hook] json type is not correct"},
        {"top_array", "[ 1, 2 ]", "is not a json type object"},
        {"not_json", "auto_start=yes", "is not a json format file."},
    };
    for (const auto &b : bad) {
        a.writeFile(std::string(kBaseDir) + b.name + ".cfg", b.content);
    }
    a.writeFile(std::string(kBaseDir) + "good.cfg", baseFile("\"required_resource\": { \"custom\": [ \"c\" ] }"));
    a.writeFile(std::string(kBaseDir) + "x.cfg", baseFile());
    a.writeFile(std::string(kBaseDir) + "a.conf", "not even json");
    // A base file that cannot be read this time is neither listed nor moved.
    a.symlink("/proc/self/mem", std::string(kBaseDir) + "unreadable.cfg");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        SzList *list = QARNCSzListAlloc(512);
        int rc = VELMServiceEnum(&list);
        // Sorted so the check does not depend on directory order.
        QARNCSzListSort(list, SzListSorted);
        printf("rc=%d\n", rc);
        printList("services", list);
        QARNCSzListFree(list);
    }, &log);
    EXPECT_EQ(out, "rc=0\nservices: good x\n") << sandbox::allLines(log);
    for (const auto &b : bad) {
        std::string name = std::string(b.name) + ".cfg";
        EXPECT_FALSE(a.exists(kBaseDir + name)) << name;
        EXPECT_EQ(a.readFile(std::string(kBaseDir) + "error/" + name), b.content) << name;
        EXPECT_TRUE(logged(log, b.message)) << b.message << "\n" << sandbox::allLines(log);
        // A file that is no JSON at all never reaches the table of keys.
        EXPECT_EQ(logged(log, "[/usr/velm/etc/velmservice.d/" + name + "] CheckFromat failed"),
                  name != "not_json.cfg")
            << name;
    }
    EXPECT_TRUE(a.exists(std::string(kBaseDir) + "a.conf"));
    EXPECT_TRUE(a.exists(std::string(kBaseDir) + "unreadable.cfg"));
    EXPECT_FALSE(a.exists(std::string(kBaseDir) + "error/unreadable.cfg"));
}

TEST(ServiceCfg, RunKeysAndPackages)
{
    sandbox::Appliance a;
    struct Case {
        const char *name;
        std::string members;
        const char *expect;   // "runkey rc/value enabled package"
    } cases[] = {
        {"yes", "\"auto_start\": \"yes\"", "0/1 1 0"},
        {"caps", "\"auto_start\": \"YES\"", "0/1 1 0"},
        {"no", "\"auto_start\": \"no\"", "0/2 0 0"},
        {"pause", "\"auto_start\": \"pause\"", "0/3 1 0"},
        {"yes_paused", "\"auto_start\": \"yes\", \"pause\": \"Yes\"", "0/3 1 0"},
        {"yes_not_paused", "\"auto_start\": \"yes\", \"pause\": \"no\"", "0/1 1 0"},
        {"other", "\"auto_start\": \"maybe\"", "-1/0 0 0"},
        {"cut", "\"auto_start\": \"yesyes\"", "-1/0 0 0"},   // read into 6 bytes: "yesye"
        {"package", "\"auto_start\": \"yes\", \"is_package\": \"yes\"", "0/1 1 1"},
        {"package_caps", "\"auto_start\": \"no\", \"is_package\": \"YES\"", "0/2 0 0"},
    };
    std::string expect;
    for (const auto &c : cases) {
        a.writeFile(std::string(kBaseDir) + c.name + ".cfg",
                    "{ " + c.members + ", \"init_job_map\": { \"upstart\": [ \"j\" ] } }");
        expect += std::string(c.name) + " " + c.expect + "\n";
    }
    std::string out = runPrinting(a, [&cases] {
        for (const auto &c : cases) {
            int runkey = 0;
            int rc = VELMServiceCfgServiceRunkeyGet(c.name, &runkey);
            printf("%s %d/%d %d %d\n", c.name, rc, runkey, VELMServiceIsEnabled(c.name),
                   VELMServiceIsPackage(c.name));
        }
    });
    EXPECT_EQ(out, expect);
}

// The custom list is read from the merged configuration and written to the
// runtime file only; taking out its last item removes the key.
TEST(ServiceCfg, RewritingTheCustomList)
{
    sandbox::Appliance a;
    const std::string base = std::string(kBaseDir) + "pkg.cfg";
    const std::string runtime = std::string(kRuntimeDir) + "pkg.cfg";
    const std::string baseText = baseFile("\"required_resource\": { \"custom\": [ \"base-only\" ] }");
    a.writeFile(base, baseText);
    // The custom list skips the number 7 and yields the repeated name once. Base's "base-only"
    // sits under required_resource, not under the top-level custom key, so it never appears.
    a.writeFile(runtime, "{ \"custom\": [ \"orx-upgrade\", 7, \"orx-upgrade\" ], \"state\": \"x\" }");
    std::string out = runPrinting(a, [] {
        SzList *list = QARNCSzListAlloc(512);
        printf("get=%d\n", VELMServiceCfgConfigInfoGet("pkg", ServiceCfgInfoCustom, &list));
        printList("custom", list);
        QARNCSzListRemove(list, 0);
        // Setting an empty list removes the custom key from the runtime file only. "state" stays,
        // base keeps its text, and the file is written with mode 0644.
        printf("set=%d\n", VELMServiceCfgConfigInfoSet("pkg", ServiceCfgInfoCustom, list));
        QARNCSzListClear(list);
        printf("get=%d\n", VELMServiceCfgConfigInfoGet("pkg", ServiceCfgInfoCustom, &list));
        printList("custom", list);
        QARNCSzListFree(list);
    });
    EXPECT_EQ(out, "get=0\ncustom: orx-upgrade\nset=0\nget=0\ncustom:\n");
    EXPECT_EQ(a.readFile(base), baseText);
    json_object *written = json_tokener_parse(a.readFile(runtime).c_str());
    ASSERT_NE(written, nullptr) << a.readFile(runtime);
    EXPECT_STREQ(json_object_to_json_string_ext(written, JSON_C_TO_STRING_PLAIN), "{\"state\":\"x\"}");
    json_object_put(written);
    struct stat st;
    ASSERT_EQ(stat(a.host(runtime).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Arrays below a parent: read through the merged configuration, written to
// the override file with the parent made when it is missing or no object.
TEST(ServiceCfg, ArraysBelowAParent)
{
    sandbox::Appliance a;
    a.writeFile(std::string(kBaseDir) + "svc.cfg", baseFile("\"required_resource\": { \"volume\": [ \"v1\", \"v2\" ] }"));
    a.writeFile(std::string(kOverrideDir) + "svc.cfg", "{ \"required_resource\": \"broken\", \"keep\": \"me\" }");
    std::string out = runPrinting(a, [] {
        SzList *list = QARNCSzListAlloc(512);
        // upstart reads "job". volume fails because the override replaced required_resource with a
        // string.
        printf("upstart=%d\n", VELMServiceCfgConfigInfoGet("svc", ServiceCfgInfoUpstart, &list));
        printf("volume=%d\n", VELMServiceCfgConfigInfoGet("svc", ServiceCfgInfoVolume, &list));
        {
            // An unknown info kind fails with 0x0D00. The failed gets leave the list holding
            // "job", as printList shows.
            int rc = VELMServiceCfgConfigInfoGet("svc", 0x200, &list);
            printf("unknown=%d 0x%04X\n", rc, QARNCErrGet());
        }
        printList("list", list);
        QARNCSzListClear(list);
        QARNCSzListPush(&list, "v3");
        QARNCSzListPush(&list, "v1");
        // Writes to the override file, replacing the string parent with an object that holds the
        // array in the given order. "keep" stays.
        printf("set=%d\n", VELMServiceCfgConfigInfoSet("svc", ServiceCfgInfoVolume, list));
        QARNCSzListClear(list);
        printf("volume=%d\n", VELMServiceCfgConfigInfoGet("svc", ServiceCfgInfoVolume, &list));
        printList("list", list);
        QARNCSzListFree(list);
    });
    EXPECT_EQ(out,
              "upstart=0\nvolume=-1\nunknown=-1 0x0D00\nlist: job\nset=0\nvolume=0\nlist: v3 v1\n");
    json_object *written = json_tokener_parse(a.readFile(std::string(kOverrideDir) + "svc.cfg").c_str());
    ASSERT_NE(written, nullptr);
    EXPECT_STREQ(json_object_to_json_string_ext(written, JSON_C_TO_STRING_PLAIN),
                 "{\"required_resource\":{\"volume\":[\"v3\",\"v1\"]},\"keep\":\"me\"}");
    json_object_put(written);
}

// No name leads out of the service directories.
TEST(ServiceCfg, NamesWithASlashAreRefused)
{
    sandbox::Appliance a;
    a.writeFile("/usr/velm/etc/outside.cfg", baseFile());
    a.writeFile(std::string(kBaseDir) + "svc.cfg", baseFile());
    std::string out = runPrinting(a, [] {
        char path[256];
        {
            // A name with a slash is refused with 0x0D00. A 20-byte buffer fails with 0x0100, and
            // file type 3 fails with 0x0D00.
            int rc = VELMServiceCfgConfigPathGet(ServiceCfgFileBase, "../outside", path, sizeof(path));
            printf("path=%d 0x%04X\n", rc, QARNCErrGet());
        }
        {
            int rc = VELMServiceCfgConfigPathGet(ServiceCfgFileBase, "svc", path, 20);
            printf("cut=%d 0x%04X\n", rc, QARNCErrGet());
        }
        {
            int rc = VELMServiceCfgConfigPathGet(3, "svc", path, sizeof(path));
            printf("type=%d 0x%04X\n", rc, QARNCErrGet());
        }
        printf("object=%s\n", VELMServiceCfgRootObjectGet("../outside", ServiceCfgFileBase) ? "yes" : "none");
        SzList *list = QARNCSzListAlloc(512);
        // The set fails, and the check below shows no file was made outside the runtime directory.
        printf("set=%d\n", VELMServiceCfgConfigInfoSet("../../x", ServiceCfgInfoCustom, list));
        QARNCSzListFree(list);
    });
    EXPECT_EQ(out, "path=-1 0x0D00\ncut=-1 0x0100\ntype=-1 0x0D00\nobject=none\nset=-1\n");
    EXPECT_FALSE(a.exists("/run/x.cfg"));
}

// A write that runs out of room keeps the old file and leaves no temporary.
TEST(ServiceCfg, FullFilesystemKeepsTheOldFile)
{
    sandbox::Appliance a;
    a.writeFile(std::string(kBaseDir) + "svc.cfg", baseFile());
    // An 8-unit volume whose filler takes 4096 bytes, leaving too little room. The set fails with
    // 0x0B00.
    a.volume("/run/velmservice", 8);   // two pages
    const std::string runtime = std::string(kRuntimeDir) + "svc.cfg";
    const std::string old = "{ \"custom\": [ \"a\", \"b\" ] }";
    a.writeFile(runtime, old);
    a.writeFile("/run/velmservice/filler", std::string(4096, 'x'));
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        SzList *list = QARNCSzListAlloc(512);
        QARNCSzListPush(&list, "a");
        {
            int rc = VELMServiceCfgConfigInfoSet("svc", ServiceCfgInfoCustom, list);
            printf("set=%d 0x%04X\n", rc, QARNCErrGet());
        }
        QARNCSzListFree(list);
    }, &log);
    EXPECT_EQ(out, "set=-1 0x0B00\n") << sandbox::allLines(log);
    EXPECT_EQ(a.readFile(runtime), old);
    std::vector<std::string> names;
    // Only svc.cfg remains with its old text, so a failed write leaves no other file behind.
    for (const auto &entry : std::filesystem::directory_iterator(a.host(kRuntimeDir))) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"svc.cfg"});
}

}  // namespace
