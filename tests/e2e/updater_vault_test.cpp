// The device-bound vault through `updater -k pre`, end to end in the
// appliance: boot partition 2 as a loop image, the device's kernel entries
// and a processor text bound over /proc/cpuinfo.  The shipped program reads
// this machine's processor, so the test makes the current key from it
// itself, and seals and opens the vault with its own secretbox.
#include "sandbox.h"
#include "patch_paths.h"
#include "rig_script.h"
#include "vault_fixture.h"

#include <gtest/gtest.h>

#include <cpuid.h>
#include <cstring>
#include <sodium.h>
#include <string>
#include <vector>

namespace {

using e2e::kProgram;

using namespace vault_fixture;
using sandbox::allLines;
using sandbox::hasLine;


// The current key of the fixed device on this machine's processor: BLAKE2b
// of the serial, MAC and processor digests (16 bytes each); the processor's
// is of its signature (as it holds it, little-endian) and its brand string up
// to the first zero byte.
std::string currentKey()
{
    if (sodium_init() == -1) {
        return "";
    }
    unsigned int regs[12] = {};
    __cpuid(1, regs[0], regs[1], regs[2], regs[3]);
    unsigned char signature[4];
    memcpy(signature, &regs[0], sizeof(signature));
    char brand[49] = {};
    for (unsigned int i = 0; i < 3; ++i) {
        __cpuid(0x80000002u + i, regs[4 * i], regs[4 * i + 1], regs[4 * i + 2], regs[4 * i + 3]);
    }
    memcpy(brand, regs, 48);
    unsigned char cpu16[16];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof(cpu16));
    crypto_generichash_update(&state, signature, sizeof(signature));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(brand), strlen(brand));
    crypto_generichash_final(&state, cpu16, sizeof(cpu16));
    std::vector<unsigned char> parts = unhex(std::string(kSerial16) + kMac16);
    parts.insert(parts.end(), cpu16, cpu16 + sizeof(cpu16));
    unsigned char key[32];
    crypto_generichash(key, sizeof(key), parts.data(), parts.size(), nullptr, 0);
    return hex(key, sizeof(key));
}

// A legacy vault is re-keyed at builds up to 23722, a current one is left as
// it is, and at 23723 the row does not run.  Every case ends with status 0,
// the partition unmounted, the install flag back at "0" and only the vault on
// the partition.
TEST(VaultThroughPreHooks, RekeysOnlyALegacyVaultUpToItsBuild)
{
    const std::string current = currentKey();
    ASSERT_EQ(current.size(), 64u);
    struct Case {
        const char *what;
        const char *build;
        std::string sealedUnder;
        bool rekeyed;
        const char *logged;      // a line the run must log ("": none)
        const char *notLogged;   // lines it must not
    } cases[] = {
        {"legacy vault", "23722", kLegacyKey, true, "",
         "UpdateVelmPKIVaultKey fail|unable|invalid|failed to execute action"},
        {"current vault", "23722", current, false, R"(^updater_hook_pre_lib\.cpp:\d+ new vault, skip update$)",
         "UpdateVelmPKIVaultKey fail|failed to execute action"},
        {"build 23723", "23723", kLegacyKey, false, "", "UpdateVelmPKIVaultKey|[Vv]ault"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance app;
        app.install(UPDATER_BINARY, kProgram);
        device(app);
        app.systemVersion({{"buildnumber", c.build}});
        const std::string sealed = seal(content(), c.sealedUnder);
        app.disk("velmboot2", 1024, {{"Sone.9", sealed}});
        // After the program: whether it left the partition mounted, and the
        // vault's mode as the partition shows it when mounted again.
        auto r = app.run({"/bin/sh", "-c", e2e::rigScript("vault_pre_hooks.sh", {{"program", kProgram}})});
        const std::string what = std::string(c.what) + "\n" + r.err + allLines(r.syslog);
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out, std::string("mounted=0\nmode=") + (c.rekeyed ? "400" : "644") + "\n") << what;
        EXPECT_EQ(app.readKernelEntry("velm_install_flag"), "0") << what;
        const std::string vault = app.diskReadFile("velmboot2", "Sone.9");
        if (c.rekeyed) {
            // The same secrets, now under the current key.
            EXPECT_EQ(vault.size(), kFileSize) << what;
            EXPECT_EQ(unseal(vault, current), content()) << what;
        } else {
            EXPECT_EQ(vault, sealed) << what;
        }
        EXPECT_EQ(app.diskListFiles("velmboot2"), std::vector<std::string>{"Sone.9"}) << what;
        EXPECT_EQ(copiesLeft(app), c.rekeyed ? 0 : 8) << what;
        if (*c.logged != '\0') {
            EXPECT_TRUE(hasLine(r.syslog, c.logged)) << what;
        }
        EXPECT_FALSE(hasLine(r.syslog, c.notLogged)) << what;
    }
}

// Another user's process that would work inside "/tmp/bootmnt" while the
// vault row has boot partition 2 mounted cannot enter it, so nothing pins
// the mount and it is gone after the row.  The row waits at its read of the
// interface count (a FIFO here) until the user's process has tried.
TEST(VaultThroughPreHooks, AUserCannotPinTheMountedPartition)
{
    sandbox::Appliance app;
    app.install(UPDATER_BINARY, kProgram);
    device(app, {{"velm_internal_netif_num", "-"}});
    app.disk("velmboot2", 1024, {{"Sone.9", seal(content(), kLegacyKey)}});
    auto r = app.run({"/bin/sh", "-c", e2e::rigScript("vault_user_pin.sh", {{"program", kProgram}})});
    EXPECT_EQ(r.status, 0) << r.err << allLines(r.syslog);
    EXPECT_EQ(r.out, "user=out mounted=0\n") << allLines(r.syslog);
    EXPECT_EQ(app.readKernelEntry("velm_install_flag"), "0");
    EXPECT_FALSE(hasLine(r.syslog, "UpdateVelmPKIVaultKey fail|not held")) << allLines(r.syslog);
}

}  // namespace
