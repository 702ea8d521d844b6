// `updater -a ROOT`: the recovery patch under ROOT/.velm/patch checked against
// its own checksum file, end to end in the sandbox appliance.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

TEST(RecoveryPatchCheck, GoodFlippedAndUnlisted)
{
    // Every case writes these three files; the one in a subfolder is listed under its path
    // relative to the patch folder.
    const std::map<std::string, std::string> files = {
        {"zImage", std::string(5000, 'k') + "kernel end"},
        {"rd.gz", std::string(7000, 'r') + "ramdisk end"},
        {"sub/model.dtb", "device tree bytes"},
    };
    struct Case {
        const char *what;
        bool flip, list;
        int status;
    };
    const Case cases[] = {
        {"good patch", false, true, 0},
        {"one flipped byte", true, true, 255},
        {"no checksum file", false, false, 255},
    };
    // Each case gets a fresh appliance, so no file from an earlier case carries over.
    for (const Case &c : cases) {
        sandbox::Appliance app;
        app.install(UPDATER_BINARY, "/upd@te/updater");
        app.cksumTool();
        std::string list;
        for (const auto &[name, content] : files) {
            app.writeFile("/sysroot/.velm/patch/" + name, content);
            list += sandbox::checksumLine(name, content);
        }
        // With no checksum file, the case expects the run to fail the same way as a changed file.
        if (c.list) {
            app.writeFile("/sysroot/.velm/patch/checksum.velm", list);
        }
        if (c.flip) {
            // Index 6000 lies inside the 7000 'r' bytes of rd.gz, so the file keeps its length. It
            // is rewritten after the list is built, so its listed checksum is the good one.
            std::string changed = files.at("rd.gz");
            changed[6000] = 'X';
            app.writeFile("/sysroot/.velm/patch/rd.gz", changed);
        }
        sandbox::RunResult r = app.run({"/upd@te/updater", "-a", "/sysroot"});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err << allLines(r.syslog);
        // The failure line must appear exactly when the expected status is nonzero, and be absent
        // for the good patch.
        EXPECT_EQ(hasLine(r.syslog, R"(^updater\.cpp:\d+ fail to verify recover patch at /sysroot/\.velm/patch$)"),
                  c.status != 0)
            << c.what << allLines(r.syslog);
        // The check writes no progress.
        EXPECT_FALSE(app.exists("/tmp/update.progress")) << c.what;
    }
}

}  // namespace
