// `updater -a ROOT`: the recovery patch under ROOT/.velm/patch checked against
// its own checksum file, end to end in the sandbox appliance.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

// The POSIX cksum CRC of a text.
uint32_t posixCrc(const std::string &data)
{
    uint32_t crc = 0;
    auto feed = [&crc](uint8_t byte) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    };
    for (unsigned char c : data) {
        feed(c);
    }
    for (uint64_t len = data.size(); len != 0; len >>= 8) {
        feed(static_cast<uint8_t>(len & 0xFF));
    }
    return ~crc;
}

// The checksum line of a file sampled at offset 0 (at least four bytes).
std::string cksumLine(const std::string &name, const std::string &content)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 4 && i < content.size(); ++i) {
        sum += static_cast<unsigned char>(content[i]);
    }
    return std::to_string(posixCrc(content)) + " " + std::to_string(content.size()) + " " + name + " " +
           std::to_string(content.size()) + " " + std::to_string(sum) + "\n";
}

TEST(RecoveryPatchCheck, GoodFlippedAndUnlisted)
{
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
    for (const Case &c : cases) {
        sandbox::Appliance app;
        app.install(UPDATER_BINARY, "/upd@te/updater");
        app.install("/usr/bin/cksum", "/usr/bin/cksum.posix");
        app.fakeToolScript("/usr/bin/cksum", "shift 2\nexec /usr/bin/cksum.posix \"$@\"\n");
        std::string list;
        for (const auto &[name, content] : files) {
            app.writeFile("/sysroot/.velm/patch/" + name, content);
            list += cksumLine(name, content);
        }
        if (c.list) {
            app.writeFile("/sysroot/.velm/patch/checksum.velm", list);
        }
        if (c.flip) {
            std::string changed = files.at("rd.gz");
            changed[6000] = 'X';
            app.writeFile("/sysroot/.velm/patch/rd.gz", changed);
        }
        sandbox::RunResult r = app.run({"/upd@te/updater", "-a", "/sysroot"});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err << allLines(r.syslog);
        EXPECT_EQ(hasLine(r.syslog, R"(^updater\.cpp:\d+ fail to verify recover patch at /sysroot/\.velm/patch$)"),
                  c.status != 0)
            << c.what << allLines(r.syslog);
        // The check writes no progress.
        EXPECT_FALSE(app.exists("/tmp/update.progress")) << c.what;
    }
}

}  // namespace
