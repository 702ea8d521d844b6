// The pre-check's expansion-unit step, in process in the appliance (the BIOS
// driver's answer comes through its seam): a unit whose model is no root
// node of the model device tree refuses the update.
#include "updt.h"
#include "velm.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <libfdt.h>
#include <string>
#include <vector>

namespace {

// The pre-check leaves its can_continue and reason keys at this path, and the tests read them back
// from the appliance after the run.
constexpr char kReason[] = "/tmp/customized_reason";

// Installed as the BIOS ioctl seam, it answers only this one request code: it writes 1 into the
// caller's 32-bit value and returns 0. Any other request fails with -1.
int unitsSupported(int, unsigned long request, void *arg)
{
    if (request != 0x80044b29UL) {
        return -1;
    }
    *static_cast<uint32_t *>(arg) = 1;
    return 0;
}

// A model tree with one eSATA port (00:1f.2, ATA port 1) and the one unit
// model "EBX-B03".
std::string ModelTree()
{
    // Builds the tree with libfdt's sequential writer in a 4096-byte buffer. The returned string
    // is cut to fdt_totalsize, so the file holds only the blob and not the buffer's unused tail.
    std::vector<char> buf(4096);
    void *fdt = buf.data();
    fdt_create(fdt, static_cast<int>(buf.size()));
    fdt_finish_reservemap(fdt);
    fdt_begin_node(fdt, "");
    fdt_begin_node(fdt, "esata_port@1");
    fdt_begin_node(fdt, "ahci");
    fdt_property_string(fdt, "pcie_root", "00:1f.2");
    fdt_property_u32(fdt, "ata_port", 1);
    fdt_end_node(fdt);
    fdt_end_node(fdt);
    fdt_begin_node(fdt, "EBX-B03");
    fdt_end_node(fdt);
    fdt_end_node(fdt);
    fdt_finish(fdt);
    return std::string(buf.data(), fdt_totalsize(fdt));
}

class PrecheckUnits : public ::testing::Test {
protected:
    // Gives the appliance a system identity, an English strings file whose incompatible_eunit text
    // has one %s, the model tree and an empty BIOS device file.
    PrecheckUnits()
    {
        app.systemInfo({{"unique", "orx_x86_64_nas4bay"}, {"os_name", "ORX"}});
        app.systemVersion({{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                           {"productversion", "7.1"}, {"buildnumber", "15017"}});
        app.keyValueFile("/upd@te/texts/enu/strings", {{"incompatible_eunit", "Remove the %s unit first."}});
        app.writeFile("/var/run/model.dtb", ModelTree());
        app.writeFile(VELM_BIOS_DEVICE, "");
        // One internal disk, so that the units' disk lists can be read.
        const std::string dev = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
        app.makeDir(dev + "/block/sata1");
        app.writeFile(dev + "/block/sata1/dev", "8:0\n");
        app.symlink("../..", dev + "/block/sata1/device");
        app.keyValueFile(dev + "/velm_block_info", {{"pciepath", "00:17.0"}, {"ata_port_no", "0"}});
        app.makeDir("/sys/block");
        app.symlink("../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sata1",
                    "/sys/block/sata1");
    }

    // Registers an expansion unit on the given SCSI host, with the model stored as Unique. Its
    // pciepath 00:1f.2 and port_no 1 match the tree's eSATA port.
    void unit(int host, const std::string &model)
    {
        std::string dir = "/sys/class/scsi_host/host" + std::to_string(host) + "/";
        app.keyValueFile(dir + "velm_pm_info", {{"deviceid", "9705"}, {"vendorid", "1b4b"}, {"EMID", "0"},
                                                {"Unique", model}, {"pciepath", "00:1f.2"}, {"port_no", "1"},
                                                {"sata_host", "ata" + std::to_string(host)}, {"error_handle", "no"}});
        app.writeFile(dir + "velm_pm_gpio", "");
    }

    sandbox::RunResult precheck()
    {
        // Runs inside the appliance. It installs the seam, points the settings at /upd@te and the
        // enu texts, prints how many units the enumerator finds, then runs the pre-check, whose
        // return becomes the run's status.
        return app.runFunction([] {
            VELMHWBiosIoctlSet(unitsSupported);
            snprintf(UPDTSettingsForTests().programPath, sizeof(UPDTSettingsForTests().programPath), "/upd@te/updater");
            snprintf(UPDTSettingsForTests().language, sizeof(UPDTSettingsForTests().language), "enu");
            EBoxHostInfo *list = nullptr;
            printf("units %d\n", VELMEBoxHostInfoEnum(&list));
            // Flushed here so the count line is written out before the pre-check runs.
            fflush(stdout);
            VELMEBoxHostInfoFree(list);
            UpdaterPlaces places;
            UPDTUpdateDirOpen("/upd@te", places.updateDir);
            snprintf(UPDTSettingsForTests().updateDir, sizeof(UPDTSettingsForTests().updateDir), "/upd@te");
            return UPDTPrecheck(places);
        });
    }

    sandbox::Appliance app;
};

TEST_F(PrecheckUnits, AcceptedModelPasses)
{
    unit(3, "EBX-B03");
    sandbox::RunResult r = precheck();
    EXPECT_EQ(r.out, "units 1\n");
    // Every hard check passed: the run went on to the warnings, which need
    // the patch's VERSION that this fixture does not carry.
    EXPECT_TRUE(sandbox::hasLine(r.syslog, R"(^updater_util\.cpp:\d+ soft check failed$)"))
        << sandbox::allLines(r.syslog);
    EXPECT_EQ(app.readFile(kReason).find("can_continue=no"), std::string::npos);
    EXPECT_FALSE(sandbox::hasLine(r.syslog, "incompatible Eunit"));
    EXPECT_FALSE(sandbox::hasLine(r.syslog, "failed to enum EBox info"));
    EXPECT_FALSE(sandbox::hasLine(r.syslog, "failed to get EBox Name"));
}

// The second unit's model is no root node of the tree, so the pre-check fails. It fills the
// strings file's %s with that model, giving "Remove the EBX-B08 unit first."
TEST_F(PrecheckUnits, OtherModelRefuses)
{
    unit(3, "EBX-B03");
    unit(4, "EBX-B08");
    sandbox::RunResult r = precheck();
    EXPECT_EQ(r.out, "units 2\n");
    EXPECT_EQ(r.status, UpdaterExitPrecheckFailed);
    EXPECT_EQ(app.readFile(kReason), "can_continue=no\nreason=Remove the EBX-B08 unit first.\n");
    EXPECT_TRUE(sandbox::hasLine(r.syslog, R"(^updater_util\.cpp:\d+ Failed to upgrade because of incompatible Eunit\.$)"))
        << sandbox::allLines(r.syslog);
}

// With no unit registered the enumeration fails. The pre-check logs that and goes on to the soft
// checks instead of refusing.
TEST_F(PrecheckUnits, UnreadableListPasses)
{
    sandbox::RunResult r = precheck();
    EXPECT_TRUE(sandbox::hasLine(r.syslog, R"(^updater_util\.cpp:\d+ failed to enum EBox info$)"));
    EXPECT_TRUE(sandbox::hasLine(r.syslog, R"(^updater_util\.cpp:\d+ soft check failed$)"))
        << sandbox::allLines(r.syslog);
}

}  // namespace
