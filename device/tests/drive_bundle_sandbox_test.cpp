// Drive bundles in the sandbox appliance: the attribute cache answer, the
// drive attribute database's model entries, and its working copy in /tmp.
#include "velm.h"

#include "sandbox_print.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::logged;
using sandbox::runPrinting;

// The database shipped on disk, which is read when no usable working copy exists.
constexpr char kShipped[] = "/var/lib/drive_attribute/drive_attribute.db";
// The working copy that the first lookup writes; the WorkingCopyInTmp test plants files here.
constexpr char kCopy[] = "/tmp/drive_attribute.db";
// The per-disk cache root; each disk has a directory of one-value files such as model and
// is_bundle_ssd.
const std::string kCache = "/run/velmstorage/disks/";

// Builds one attribute selector as JSON; for example Selector(173, "ffff", 0) gives {"id": 173,
// "mask": "ffff", "shift": 0}.
std::string Selector(int id, const std::string &mask, int shift)
{
    return R"({"id": )" + std::to_string(id) + R"(, "mask": ")" + mask + R"(", "shift": )" + std::to_string(shift) +
           "}";
}

// Three named selectors; the expected output lists them as kind 2, kind 0 and kind 1 (ids 170, 9,
// 173), and the upper-case "FF00" comes back as ff00.
const std::string kAttrs = R"("bundle_smart_attrs": {"avg_erase_count": )" + Selector(173, "ffff", 0) +
                           R"(, "power_on_hour": )" + Selector(9, "ffffffff0000", 16) +
                           R"(, "later_bad_block_count": )" + Selector(170, "FF00", 8) + "}";

// BND-1 has a reserve but no threshold, which prints as thr 0. BND-2 has a threshold but no
// reserve, so its lookup fails and logs an error. BND-3 has both. PLAIN is not a bundle, and OTHER
// is absent from the database.
const std::string kShippedDb = R"({"BND-1": {"is_bundle": 1, "bundle_reserve_1": 12, )" + kAttrs +
                               R"(}, "BND-2": {"is_bundle": 1, "bad_block_cnt_thr": 4, )" + kAttrs +
                               R"(}, "BND-3": {"is_bundle": 1, "bundle_reserve_1": 1, "bad_block_cnt_thr": 30, )" +
                               kAttrs + R"(}, "PLAIN": {"is_bundle": 0}})";

// Every disk is known by its cached model.
void BundleAppliance(sandbox::Appliance &a)
{
    for (const auto &[disk, model] : std::vector<std::pair<std::string, std::string>>{
             {"sata1", "BND-1"}, {"sata2", "BND-2"}, {"sata3", "BND-3"}, {"sata4", "PLAIN"}, {"sata5", "OTHER"}}) {
        // Models are written with spaces around them and a trailing newline; the lookups still
        // find "BND-1" and the others, so the cached value is trimmed before matching.
        a.writeFile(kCache + disk + "/model", " " + model + " \n");
    }
    a.writeFile(kShipped, kShippedDb);
}

// Prints the return code, the reserve, the threshold and each attribute as kind/id/shift/mask,
// then "held" or "empty" depending on whether a config came back.
void PrintConf(const char *disk)
{
    DriveBundleModelConf *conf = nullptr;
    int rc = VELMDriveBundleModelConfGet(disk, &conf);
    printf("%s %d", disk, rc);
    if (conf != nullptr) {
        printf(" reserve %d thr %d:", conf->reserve1, conf->badBlockCntThr);
        for (BundleSmartAttr *a = conf->attrs; a != nullptr; a = a->next) {
            printf(" %d/%d/%d/%llx", a->kind, a->id, a->shift, static_cast<unsigned long long>(a->mask));
        }
    }
    printf(" %s\n", conf == nullptr ? "empty" : "held");
    // Called even when conf is null; the freeing call takes the pointer's address.
    VELMDriveBundleModelConfFree(&conf);
}

TEST(DriveBundle, ModelEntries)
{
    sandbox::Appliance a;
    BundleAppliance(a);
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            for (const char *d : {"/dev/sata1", "/dev/sata2", "/dev/sata3", "/dev/sata4", "/dev/sata5"}) {
                PrintConf(d);
            }
            // An output pointer that already points at a struct is refused with -1, the same
            // result as a null disk path, so callers must pass a pointer set to null.
            DriveBundleModelConf held{};
            DriveBundleModelConf *full = &held;
            printf("full %d null %d\n", VELMDriveBundleModelConfGet("/dev/sata1", &full),
                   VELMDriveBundleModelConfGet(nullptr, &full));
        },
        &syslog);
    EXPECT_EQ(out, "/dev/sata1 0 reserve 12 thr 0: 2/170/8/ff00 0/9/16/ffffffff0000 1/173/0/ffff held\n"
                   "/dev/sata2 -1 empty\n"
                   "/dev/sata3 0 reserve 1 thr 30: 2/170/8/ff00 0/9/16/ffffffff0000 1/173/0/ffff held\n"
                   "/dev/sata4 1 empty\n"
                   "/dev/sata5 2 empty\n"
                   "full -1 null -1\n")
        << sandbox::allLines(syslog);
    // BND-2's missing bundle_reserve_1 is what turns its return code into -1.
    EXPECT_TRUE(logged(syslog, "Failed to get bundle_reserve_1 in drive_attribute.db"));
    // The first lookup left a working copy of root's, readable by all.
    struct stat st;
    // lstat is used rather than stat so that a link at the copy path would show as a link and not
    // as its target.
    ASSERT_EQ(lstat(a.host(kCopy).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST(DriveBundle, MissingDatabaseAndCachedAnswer)
{
    sandbox::Appliance a;
    // No database is written, so only the cached is_bundle_ssd files can answer.
    a.writeFile(kCache + "sata1/model", "BND-1\n");
    a.writeFile(kCache + "sata1/is_bundle_ssd", "1\n");
    a.writeFile(kCache + "sata2/is_bundle_ssd", "0\n");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            DriveBundleModelConf *conf = nullptr;
            printf("cached %d %d conf %d\n", VELMSsdBundleIsBundleSsd("/dev/sata1"),
                   VELMSsdBundleIsBundleSsd("/dev/sata2"), VELMDriveBundleModelConfGet("/dev/sata1", &conf));
            printf("null %d %d\n", VELMSsdBundleIsBundleSsd(nullptr), VELMSsdBundleIsBundleSsdFromDB(nullptr));
        },
        &syslog);
    EXPECT_EQ(out, "cached 1 0 conf -1\nnull -1 -1\n");
    EXPECT_EQ(notLogged(syslog, {"drive_attribute.db not exits in cache and disk",
                                 "Invalide input parameters"}), kAllLogged);
    // With no shipped database, no working copy is written.
    EXPECT_FALSE(a.exists(kCopy));
}

// A working copy is believed only when root wrote it and no one else can;
// otherwise the shipped database answers and the copy is written afresh
// beside whatever was planted, never through it.
TEST(DriveBundle, WorkingCopyInTmp)
{
    // The planted text says BND-1 is not a bundle, so a printed 1 means the planted copy was
    // believed and a 0 means the shipped database answered.
    const std::string planted = R"({"BND-1": {"is_bundle": 0}})";
    struct Case {
        std::string what;
        int answer;
    } cases[] = {
        {"root's own copy", 1},
        {"a link to root's file", 0},
        {"a user's file", 0},
        {"a copy others may write", 0},
        {"a copy with a second link", 0},
        {"a user's directory", 0},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        BundleAppliance(a);
        a.writeFile("/root/target", planted);
        if (c.what == "root's own copy") {
            a.writeFile(kCopy, planted);
        } else if (c.what == "a link to root's file") {
            a.symlink("/root/target", kCopy);
        } else if (c.what == "a user's file") {
            a.writeFile(kCopy, planted);
            ASSERT_EQ(chown(a.host(kCopy).c_str(), 1000, 1000), 0);
        } else if (c.what == "a copy others may write") {
            a.writeFile(kCopy, planted, 0666);
            // The explicit chmod fixes the mode at 0666, whatever mode writeFile left on the file.
            ASSERT_EQ(chmod(a.host(kCopy).c_str(), 0666), 0);
        } else if (c.what == "a user's directory") {
            // Writing a file beneath the copy path turns that path into a directory, which is then
            // handed to a user.
            a.writeFile(std::string(kCopy) + "/inside", planted);
            ASSERT_EQ(chown(a.host(kCopy).c_str(), 1000, 1000), 0);
        } else {
            a.writeFile(kCopy, planted);
            // The second hard link raises the copy's link count to 2.
            ASSERT_EQ(link(a.host(kCopy).c_str(), a.host("/tmp/second").c_str()), 0);
        }
        std::string out = runPrinting(a, [] {
            DriveBundleModelConf *conf = nullptr;
            printf("%d\n", VELMDriveBundleModelConfGet("/dev/sata1", &conf) == 0 ? 0 : 1);
            VELMDriveBundleModelConfFree(&conf);
        });
        EXPECT_EQ(out, std::to_string(c.answer) + "\n") << c.what;
        // The planted target must stay unchanged in every case, so no write goes through a link at
        // the copy path.
        EXPECT_EQ(a.readFile("/root/target"), planted) << c.what;
        // Each rejected copy must be replaced by a regular, root-owned file with a single link
        // that holds the shipped text; only the shipped text contains bundle_reserve_1.
        if (c.answer == 0) {
            struct stat st;
            ASSERT_EQ(lstat(a.host(kCopy).c_str(), &st), 0) << c.what;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_uid, 0u) << c.what;
            EXPECT_EQ(st.st_nlink, 1u) << c.what;
            EXPECT_NE(a.readFile(kCopy).find("bundle_reserve_1"), std::string::npos) << c.what;
        }
    }
}

}  // namespace
