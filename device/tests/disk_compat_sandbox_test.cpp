// Disk compatibility lookups in the sandbox appliance: NVMe disks answered
// by a fake NVMe tool, databases under "/var/lib/disk-compatibility/".
#include "velm.h"

#include "sandbox_print.h"
#include "slot_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using sandbox::logged;
using sandbox::runPrinting;
using slottest::NVMeDisk;
using slottest::NVMeIdentifyBlock;

// This is the host database the lookups read. Its name comes from the upnpmodelname " VX-4200 "
// set in CompatAppliance, trimmed and lower-cased.
const std::string kHostDb = "/var/lib/disk-compatibility/vx-4200_host_v7.db";

void CompatAppliance(sandbox::Appliance &a, const sandbox::KeyValues &info = {})
{
    slottest::WriteModelTree(
        a, {slottest::Node{"nvme_slot@1",
                           {slottest::Str("pcie_root", "0000:00:1d.0"), slottest::Str("port_type", "internal")}, {}},
            slottest::Node{"nvme_slot@2",
                           {slottest::Str("pcie_root", "0000:00:1c.0"), slottest::Str("port_type", "internal")}, {}}});
    // Extra info is appended after these defaults. The switch test shows that
    // support_disk_compatibility "no" given this way takes effect over the default "yes".
    sandbox::KeyValues all = {{"supportnvme", "yes"}, {"upnpmodelname", " VX-4200 "},
                              {"support_disk_compatibility", "yes"}};
    all.insert(all.end(), info.begin(), info.end());
    a.systemInfo(all);
    // The fake tool prints /.sandbox/nvme/<last part of the third argument>.<first argument> when
    // that file exists, and it always exits 0. A missing answer is therefore empty output, not a
    // failed tool.
    a.fakeToolScript(VELM_NVME_TOOL, "f=/.sandbox/nvme/$(basename \"$3\").$1\n[ -f \"$f\" ] && cat \"$f\"\nexit 0\n");
    // A disk of another maker and one of the own brand; firmware "1.0" keeps
    // its blanks as the controller gives it.
    NVMeDisk(a, "nvme0n1", "0000:00:1d.0", NVMeIdentifyBlock("\x4d\x14\x4d\x14", "Fast NVMe 1TB", "1.0"));
    // nvme1n1 is the own-brand disk. In the cases below, its not_support gives 5 and a model with
    // no entry gives 2, where the other disk gives 3 and 0.
    NVMeDisk(a, "nvme1n1", "0000:00:1c.0", NVMeIdentifyBlock("\x87\x19\x2a\x6d", "VLX-M2 400G", "2.0"));
}

std::string Db(const std::string &models)
{
    // Wraps model entries under the top-level key the lookup reads. The case with another spelling
    // shows that any other key counts as no database.
    return R"({"disk_compatbility_info": {)" + models + "}}";
}

// One firmware entry answering `compatibility` for every release.
std::string Always(const std::string &compatibility)
{
    return R"({"compatibility_interval": [{"compatibility": ")" + compatibility + R"("}]})";
}

// Prints three answers: the other maker's disk and the own-brand disk with the last argument 1,
// then the other disk with 0. The answers are 1 for support, 2 for unverified, 3 or 5 for
// not_support, 0 when nothing is found, and 4 only for the unforced call with
// support_disk_compatibility "no".
std::string Ask(sandbox::Appliance &a, std::vector<std::string> *syslog = nullptr)
{
    return runPrinting(
        a,
        [] {
            printf("other %d own %d unforced %d\n", VELMDiskCompatibilityGetByVersion("/dev/nvme0n1", 7400, 0, 1),
                   VELMDiskCompatibilityGetByVersion("/dev/nvme1n1", 7400, 0, 1),
                   VELMDiskCompatibilityGetByVersion("/dev/nvme0n1", 7400, 0, 0));
        },
        syslog);
}

struct LookupCase {
    std::string what;
    std::string db;
    std::string answer;
};

TEST(DiskCompatLookup, ModelAndFirmwareEntries)
{
    const std::string fw1 = R"("1.0     ")";
    // An exact model key is tried before any pattern; patterns are then tried in file order,
    // unanchored and in any case. The firmware key must match the controller's text including its
    // blanks, otherwise "default" is used. A null firmware entry gives 0 and does not fall back to
    // "default".
    const std::vector<LookupCase> cases = {
        {"exact key wins over a pattern listed before it",
         Db(R"("fast.*": )" + Always("not_support") + R"(, "Fast NVMe 1TB": {)" + fw1 + ": " + Always("support") +
            R"(}, "VLX-M2 400G": {"default": )" + Always("support") + "}"),
         "other 1 own 1 unforced 1\n"},
        {"pattern key, unanchored and case-insensitive",
         Db(R"("nvme 1t": {"default": )" + Always("support") + R"(}, "^vlx": {"default": )" + Always("unverified") +
            "}"),
         "other 1 own 2 unforced 1\n"},
        {"the first matching pattern in file order",
         Db(R"("nvme": {"default": )" + Always("unverified") + R"(}, "fast": {"default": )" + Always("support") +
            "}"),
         "other 2 own 2 unforced 2\n"},
        {"own brand not_support is 5, another maker's 3",
         Db(R"(".*": {"default": )" + Always("not_support") + "}"), "other 3 own 5 unforced 3\n"},
        {"firmware without blanks is another firmware; default is used",
         Db(R"("Fast NVMe 1TB": {"1.0": )" + Always("not_support") + R"(, "default": )" + Always("support") + "}"),
         "other 1 own 2 unforced 1\n"},
        {"no entry and no default", Db(R"("Fast NVMe 1TB": {"9.9": )" + Always("support") + "}"),
         "other 0 own 2 unforced 0\n"},
        {"a null firmware entry", Db(R"("Fast NVMe 1TB": {)" + fw1 + R"(: null, "default": )" + Always("support") + "}"),
         "other 0 own 2 unforced 0\n"},
        {"the right spelling is no database",
         R"({"disk_compatibility_info": {".*": {"default": )" + Always("support") + "}}}",
         "other 0 own 0 unforced 0\n"},
        {"not JSON", "{", "other 0 own 0 unforced 0\n"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        CompatAppliance(a);
        a.writeFile(kHostDb, c.db);
        std::vector<std::string> syslog;
        EXPECT_EQ(Ask(a, &syslog), c.answer) << c.what << "\n" << sandbox::allLines(syslog);
    }
}

TEST(DiskCompatLookup, SwitchDatabaseAndDisk)
{
    {
        sandbox::Appliance a;
        CompatAppliance(a, {{"support_disk_compatibility", "no"}});
        a.writeFile(kHostDb, Db(R"(".*": {"default": )" + Always("support") + "}"));
        // With the switch off, the forced calls still read the database and give 1, while the
        // unforced call gives 4.
        EXPECT_EQ(Ask(a), "other 1 own 1 unforced 4\n");
    }
    {
        sandbox::Appliance a;
        CompatAppliance(a);
        std::vector<std::string> syslog;
        EXPECT_EQ(Ask(a, &syslog), "other 0 own 0 unforced 0\n");
        // A missing database gives 0 for both disks and is logged. A folder in its place also
        // gives 0.
        EXPECT_TRUE(logged(syslog, "Compatibility database " + kHostDb + " is not exist"));
        a.makeDir(kHostDb);
        EXPECT_EQ(Ask(a), "other 0 own 0 unforced 0\n");
    }
    {
        sandbox::Appliance a;
        CompatAppliance(a);
        a.writeFile(kHostDb, Db(R"(".*": {"default": )" + Always("support") + "}"));
        std::vector<std::string> syslog;
        std::string out = runPrinting(
            a,
            [] {
                // A device with no readable model and a null path both give 0. Only the unknown
                // device is checked in the log.
                printf("missing %d null %d\n", VELMDiskCompatibilityGetByVersion("/dev/nvme7n1", 7400, 0, 1),
                       VELMDiskCompatibilityGetByVersion(nullptr, 7400, 0, 1));
            },
            &syslog);
        EXPECT_EQ(out, "missing 0 null 0\n");
        EXPECT_TRUE(logged(syslog, "Failed to get Disk Model name /dev/nvme7n1"));
    }
}

TEST(DiskCompatLookup, InstalledRelease)
{
    sandbox::Appliance a;
    CompatAppliance(a);
    // The single orx_ver bound "7400.2" splits the two intervals. Releases before it take the
    // first (not_support, 3 for the other maker); releases from it on take the second (support,
    // 1).
    a.writeFile(kHostDb, Db(R"(".*": {"default": {"orx_ver": ["7400.2"], "compatibility_interval": [
        {"compatibility": "not_support"}, {"compatibility": "support"}]}})"));
    struct Row {
        std::string base, nano, answer;
    };
    // Nano is compared as a number, so 7400.10 comes after 7400.2 and gives 1. For 7399, the text
    // "x" is read back as nano 0 with return 0, and 7399.0 falls before the bound.
    const std::vector<Row> rows = {
        {"7400", "1", "rc 0 7400 1 other 3\n"},
        {"7400", "2", "rc 0 7400 2 other 1\n"},
        {"7400", "10", "rc 0 7400 10 other 1\n"},
        {"7399", "x", "rc 0 7399 0 other 3\n"},
    };
    for (const auto &r : rows) {
        a.systemVersion({{"base", r.base}, {"nano", r.nano}});
        std::string out = runPrinting(a, [] {
            int base = -1;
            int nano = -1;
            int rc = VELMDiskCompatibilityOSVersionGet(&base, &nano);
            printf("rc %d %d %d other %d\n", rc, base, nano, VELMDiskCompatibilityGet("/dev/nvme0n1", 1));
        });
        EXPECT_EQ(out, r.answer) << r.base << "." << r.nano;
    }
    // Overwriting the version file with only a base line makes reading the release fail with -1.
    // The lookup against the installed release then gives 0 and logs the missing nano number.
    a.writeFile("/etc.defaults/VERSION", "base=7400\n");
    std::vector<std::string> syslog;
    EXPECT_EQ(runPrinting(
                  a,
                  [] {
                      int base = -1;
                      int nano = -1;
                      printf("%d %d\n", VELMDiskCompatibilityOSVersionGet(&base, &nano),
                             VELMDiskCompatibilityGet("/dev/nvme0n1", 1));
                  },
                  &syslog),
              "-1 0\n");
    EXPECT_TRUE(logged(syslog, "Failed to get ORX nano number"));
}

}  // namespace
