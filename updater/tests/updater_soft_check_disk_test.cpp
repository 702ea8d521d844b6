// The warnings' own-brand disk step in the sandbox appliance: NVMe disks in
// the model device tree answered by a fake NVMe tool, the host's database
// coming from the patch's archive, and all five warnings in their order.
#include "updt.h"
#include "velm.h"

#include "sandbox.h"
#include "slot_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

using sandbox::allLines;
using slottest::Node;
using slottest::NVMeDisk;
using slottest::NVMeIdentifyBlock;
using slottest::Str;

// Both the settings and the texts lookup point at this directory inside the appliance, and
// archive() builds the database archive under it.
constexpr char kPatchDir[] = "/upd@te";
// The database the archive carries. The check installs it under /var/lib/disk-compatibility, where
// EveryAnswerButSupportWarns looks for it.
constexpr char kHostDb[] = "vx-4200_host_v7.db";

// Each test gets a fresh appliance from the constructor: two internal NVMe slots, a fake NVMe
// tool, two disks, and the patch's VERSION and texts.
class SoftCheckDisks : public ::testing::Test {
protected:
    SoftCheckDisks()
    {
        // Each slot's pcie_root matches the address given to one of the disks below, which ties
        // both disks to internal slots.
        slottest::WriteModelTree(
            app, {Node{"nvme_slot@1", {Str("pcie_root", "0000:00:1d.0"), Str("port_type", "internal")}, {}},
                  Node{"nvme_slot@2", {Str("pcie_root", "0000:00:1c.0"), Str("port_type", "internal")}, {}}});
        app.systemInfo({{"supportnvme", "yes"}, {"upnpmodelname", "VX-4200"}});
        // The fake prints the file named after the device's base name and its first argument when
        // that file exists, and exits 0 with no output when it does not.
        app.fakeToolScript(VELM_NVME_TOOL,
                           "f=/.sandbox/nvme/$(basename \"$3\").$1\n[ -f \"$f\" ] && cat \"$f\"\nexit 0\n");
        // Another maker's disk and one of the own brand.
        NVMeDisk(app, "nvme0n1", "0000:00:1d.0", NVMeIdentifyBlock("\x4d\x14\x4d\x14", "Fast NVMe 1TB", "1.0"));
        // The own-brand disk. Its model begins with "VLX-M2", the key under which archive() places
        // the answer being tested.
        NVMeDisk(app, "nvme1n1", "0000:00:1c.0", NVMeIdentifyBlock("\x87\x19\x2a\x6d", "VLX-M2 400G", "2.0"));
        // buildnumber 7500 is the build listed in orx_ver in the database, so the own-brand
        // entry's intervals apply to this patch.
        app.keyValueFile(std::string(kPatchDir) + "/VERSION",
                         {{"unique", "orx_x86_64_nas4bay"}, {"majorversion", "7"}, {"minorversion", "2"},
                          {"buildphase", "0"}, {"productversion", "7.2"}, {"buildnumber", "7500"},
                          {"extractsize", "1"}, {"packageextractsize", "512"}, {"indexdbextractsize", "1"},
                          {"velmhdpackimgextractsize", "1"}});
        // Each warning's text is one plain string, so an expected reason is these texts in order,
        // each followed by "<br>".
        app.keyValueFile(std::string(kPatchDir) + "/texts/enu/strings",
                         {{"must_read_description_short", "Read first."},
                          {"never_support_desc", "Gone:"},
                          {"full_volume_desc", "Volume full."},
                          {"update_to_deskwork3", "Update Deskwork."},
                          {"fwupgrade_upgrade_orx_warning", "Disk firmware."},
                          {"qmv_will_enter_incompatible_after_update_desc", "Cluster incompatible."}});
        // The database is installed into this directory, so it must exist before the check runs.
        app.makeDir("/var/lib/disk-compatibility");
    }

    // The patch's archive with the host's database: the own-brand model
    // answers `own` from build 7500 on, every other model "support".
    void archive(const std::string &own)
    {
        std::string db = R"({"disk_compatbility_info": {"VLX-M2": {"default": {"orx_ver": ["7500"],
            "compatibility_interval": [{"compatibility": "support"}, {"compatibility": ")" +
                         own + R"("}]}}, ".*": {"default": {"compatibility_interval": [{"compatibility": "support"}]}}}})";
        // "missing" gives a database that lists only "Fast" and has no ".*" catch-all, so the
        // own-brand model has no entry at all.
        if (own == "missing") {
            db = R"({"disk_compatbility_info": {"Fast": {"default": {"compatibility_interval": [
                {"compatibility": "support"}]}}}})";
        }
        // Clearing /build first means each archive holds only this call's files. It is removed
        // again afterwards so nothing of it stays in the appliance.
        app.remove("/build");
        app.writeFile(std::string("/build/disk-compatibility/") + kHostDb, db);
        app.writeFile("/build/disk-compatibility/vx-4200_host_v7.version", "2\n");
        // tar runs on the host through std::system, so app.host turns the appliance paths into
        // host paths.
        std::string cmd = "tar -cf '" + app.host(std::string(kPatchDir) + "/DiskCompatibilityDB.tar") + "' -C '" +
                          app.host("/build") + "' disk-compatibility";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        app.remove("/build");
    }

    // The soft check's result and reason.
    std::string softCheck(sandbox::RunResult *result = nullptr)
    {
        sandbox::RunResult r = app.runFunction([] {
            // These settings are set inside the appliance's process, before the check reads them.
            snprintf(UPDTSettingsForTests().programPath, sizeof(UPDTSettingsForTests().programPath), "%s/updater", kPatchDir);
            snprintf(UPDTSettingsForTests().updateDir, sizeof(UPDTSettingsForTests().updateDir), "%s", kPatchDir);
            PrecheckTextsFile texts{};
            // The texts come from the patch directory in language "enu". The reason strings
            // written below are built from them.
            UPDTPrecheckTextsPath(open(kPatchDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC), kPatchDir, "enu", &texts);
            static char reason[UPDT_SOFT_CHECK_REASON_SIZE];
            int rc = UPDTSoftCheck(&texts, reason);
            // As the tests expect, rc equals the reason's length. For example, "Disk
            // firmware.<br>" (14 + 4 bytes) prints as "18 Disk firmware.<br>".
            printf("%d %s\n", rc, reason);
            fflush(stdout);
            return 0;
        });
        if (result != nullptr) {
            *result = r;
        }
        return r.out;
    }

    sandbox::Appliance app;
};

TEST_F(SoftCheckDisks, EveryAnswerButSupportWarns)
{
    struct Case {
        std::string own;
        bool warns;
    } cases[] = {
        {"support", false},
        {"not_support", true},
        {"unverified", true},
        {"missing", true},   // the model is not listed: 2
    };
    for (const auto &c : cases) {
        // A fresh install directory per case keeps a database installed by the previous case from
        // being read.
        app.remove("/var/lib/disk-compatibility");
        app.makeDir("/var/lib/disk-compatibility");
        archive(c.own);
        sandbox::RunResult r;
        std::string out = softCheck(&r);
        // Only the disk warning can appear here: no other warning is arranged in this test.
        std::string reason = c.warns ? "Disk firmware.<br>" : "";
        EXPECT_EQ(out, std::to_string(reason.size()) + " " + reason + "\n") << c.own << "\n" << allLines(r.syslog);
        // The database is installed even when the answer is "support" and nothing warns.
        EXPECT_NE(app.readFile(std::string("/var/lib/disk-compatibility/") + kHostDb).find("disk_compatbility_info"),
                  std::string::npos)
            << c.own;
    }
}

TEST_F(SoftCheckDisks, NoArchiveNoDiskCheck)
{
    // An installed database that would warn is not asked without the archive.
    archive("not_support");
    // Unpacks the archive straight into /var/lib, giving an installed database that would warn;
    // the archive is then removed from the patch.
    std::string cmd = "tar -xf '" + app.host(std::string(kPatchDir) + "/DiskCompatibilityDB.tar") + "' -C '" +
                      app.host("/var/lib") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    app.remove(std::string(kPatchDir) + "/DiskCompatibilityDB.tar");
    // rc 0 with an empty reason: without the archive no disk is checked at all.
    EXPECT_EQ(softCheck(), "0 \n");
}

TEST_F(SoftCheckDisks, AllFiveInTheirOrder)
{
    // Arranges all five warnings: an unsupported disk, a small volume, two packages, the cluster
    // switch and a cluster tool that exits 3. The expected reason fixes their order.
    archive("not_support");
    app.volume("/volume1", 1024);
    app.writeFile("/var/packages/Quillbox/enabled", "");
    app.keyValueFile("/var/packages/Gridwell/INFO", {{"version", "1.0"}});
    app.keyValueFile(XQC_INFO_FILE, {{"runxqc", "yes"}});
    app.systemVersion({{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                       {"productversion", "7.1"}, {"buildnumber", "23526"}, {"smallfixnumber", "0"}});
    app.fakeToolScript("/var/packages/Hypervale/target/bin/velmxqctool",
                       "case \"$1\" in\n--cluster-size) exit 3;;\nesac\nexit 98\n");
    sandbox::RunResult r;
    std::string out = softCheck(&r);
    std::string reason = "Gone:<li style=\"list-style-position: inside;\">Quill Box</li><br>Volume full.<br>"
                         "Update Deskwork.<br>Disk firmware.<br>Cluster incompatible.<br>";
    EXPECT_EQ(out, std::to_string(reason.size()) + " " + reason + "\n") << allLines(r.syslog);
    // The same reason also goes to /tmp/customized_reason, after the leading note taken from
    // must_read_description_short and can_continue=yes.
    EXPECT_EQ(app.readFile("/tmp/customized_reason"),
              "leading_note=Read first.\ncan_continue=yes\nreason=" + reason + "\n");
}

}  // namespace
