// The device-bound vault: its digests, key and nonce against answers worked
// out with another BLAKE2b implementation for a fixed device, and the vault
// row of the pre table on a loop image of boot partition 2 in the sandbox.
#include "updt.h"
#include "velm.h"
#include "sandbox.h"
#include "vault_fixture.h"
#include "updater_vault_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sodium.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::hasLine;
using namespace vault_fixture;

static_assert(kContentSize == VaultContentSize && kFileSize == VaultFileSize);

// The fixed device's processor, which the current key takes through the
// CPUID seam.
constexpr uint32_t kSignature = 0x000906EA;
// Blanks at both ends belong to the brand string.
constexpr char kBrand[] = "  Fake(R) Core(TM) CPU 0000 @ 2.00GHz  ";

constexpr char kCpu16[] = "1661934087270535cef27bbd0dca83d1";
constexpr char kCpu64[] = "eb584f64624b4409144d451b9420324733841e3aa64127dea2a66163fe47deb7"
                          "ae9479686c2876994838f5eed12370fe8932a6b129345fdcc46d6caace127092";
constexpr char kCurrentKey[] = "a712e2355cf1f7e4d1c47e3444a4f29a348a7a3c4706aa9e3d5aab845c191488";

void fakeCpuid(uint32_t leaf, uint32_t regs[4])
{
    regs[0] = regs[1] = regs[2] = regs[3] = 0x5A5A5A5A;   // nothing of it may count
    if (leaf == 1) {
        regs[0] = kSignature;
    } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
        char brand[48] = {};
        memcpy(brand, kBrand, sizeof(kBrand) - 1);
        memcpy(regs, brand + 16 * (leaf - 0x80000002u), 16);
    }
}

// The pre table from its HA rows on, for the system's build, with the fixed
// processor; the runner's result.
sandbox::RunResult runPreRows(sandbox::Appliance &a)
{
    auto r = a.runFunction([] {
        VaultCpuidSet(fakeCpuid);
        printf("rc=%d\n", UPDTHookRunRows(&gHookTable.pre[1], 7, 1, UPDTHookBuildNumber()));
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

class Vault : public ::testing::Test {
protected:
    void SetUp() override { device(a_); }

    int copiesLeft() const { return vault_fixture::copiesLeft(a_); }

    // The pre table from its HA rows on (the fixed processor comes through
    // the seam, which the shipped program does not have), as the runner walks
    // it for the system's build; then whether
    // the partition is still mounted, the lock's value and the vault's mode.
    sandbox::RunResult preRows(rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        auto r = a_.runFunction([fileSizeLimit] {
            VaultCpuidSet(fakeCpuid);
            if (fileSizeLimit != RLIM_INFINITY) {
                struct rlimit limit = {fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            int rc = UPDTHookRunRows(&gHookTable.pre[1], 7, 1, UPDTHookBuildNumber());
            struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &none);
            bool mounted = false;
            if (FILE *m = fopen("/proc/mounts", "re")) {
                char line[512];
                while (fgets(line, sizeof(line), m) != nullptr) {
                    mounted = mounted || strstr(line, " /tmp/bootmnt ") != nullptr;
                }
                fclose(m);
            }
            printf("rc=%d mounted=%d\n", rc, mounted ? 1 : 0);
            if (VELMBootPartitionLock() == 0) {
                struct stat st;
                if (lstat(UPDT_VAULT_FILE, &st) == 0) {
                    printf("mode=%o\n", static_cast<unsigned>(st.st_mode & 07777));
                }
                VELMBootPartitionUnlock();
            }
            fflush(stdout);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }

    sandbox::Appliance a_;
};

// Digests, nonce and keys of the fixed device, each through the routine
// that makes it.
TEST_F(Vault, DigestsKeyAndNonceAreTheKnownAnswers)
{
    a_.disk("velmboot2", 1024, {{"Sone.9", seal(content(), kLegacyKey)}});
    auto r = a_.runFunction([] {
        VaultCpuidSet(fakeCpuid);
        unsigned char out[64];
        auto show = [&out](const char *name, bool ok, size_t n) {
            printf("%s %s\n", name, ok ? hex(out, n).c_str() : "false");
        };
        show("serial16", VaultSerialDigestGet(out, 16), 16);
        show("mac16", VaultMacDigest(out, 16), 16);
        show("cpu16", VaultCpuDigest(out, 16), 16);
        show("cpu64", VaultCpuDigest(out, 64), 64);
        show("legacy16", VaultLegacyCpuDigest(out, 16), 16);
        show("nonce", VaultNonceGet(out, 24), 24);
        show("key", VaultKeyDerive(out), 32);
        // Lengths beyond the hash's range.
        printf("bounds %d%d%d%d%d%d\n", VaultSerialDigestGet(out, 15), VaultNonceGet(out, 65), VaultMacDigest(out, 15),
               VaultCpuDigest(out, 65), VaultCpuDigest(out, 16), VaultMacDigest(out, 64));
        // The legacy key opens the sealed vault, the current one does not.
        unsigned char plain[VaultContentSize];
        bool mounted = VELMBootPartitionLock() == 0;
        printf("mounted=%d legacy=%d current=%d probe=%d exists=%d size=%d\n", mounted,
               VaultLoadLegacy(plain, sizeof(plain)), VaultLoad(plain, sizeof(plain)), VaultProbe(), VaultExists(),
               VaultLoadLegacy(plain, sizeof(plain) - 1));
        VELMBootPartitionUnlock();
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, std::string("serial16 ") + kSerial16 + "\nmac16 " + kMac16 + "\ncpu16 " + kCpu16 + "\ncpu64 " +
                         kCpu64 + "\nlegacy16 " + kLegacy16 + "\nnonce " + kNonce + "\nkey " + kCurrentKey +
                         "\nbounds 000011\nmounted=1 legacy=1 current=0 probe=0 exists=1 size=0\n")
        << allLines(r.syslog);
}

TEST_F(Vault, LegacyVaultIsRekeyedAndTheCopiesGo)
{
    const std::string plain = content();
    a_.disk("velmboot2", 1024, {{"Sone.9", seal(plain, kLegacyKey)}});
    auto r = preRows();
    EXPECT_EQ(r.out, "rc=0 mounted=0\nmode=400\n") << allLines(r.syslog);
    std::string vault = a_.diskReadFile("velmboot2", "Sone.9");
    EXPECT_EQ(vault.size(), VaultFileSize);
    EXPECT_EQ(unseal(vault, kCurrentKey), plain);
    EXPECT_EQ(a_.diskListFiles("velmboot2"), std::vector<std::string>{"Sone.9"});
    EXPECT_EQ(copiesLeft(), 0);
    EXPECT_FALSE(hasLine(r.syslog, "fail|unable|invalid")) << allLines(r.syslog);
    // Missing copies are no error at the next run, which finds a new vault.
    r = preRows();
    EXPECT_EQ(r.out, "rc=0 mounted=0\nmode=400\n");
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ new vault, skip update$)")) << allLines(r.syslog);
}

TEST_F(Vault, CurrentVaultIsLeftAlone)
{
    const std::string sealed = seal(content(), kCurrentKey);
    a_.disk("velmboot2", 1024, {{"Sone.9", sealed}});
    auto r = preRows();
    EXPECT_EQ(r.out, "rc=0 mounted=0\nmode=644\n") << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ new vault, skip update$)")) << allLines(r.syslog);
    EXPECT_EQ(a_.diskReadFile("velmboot2", "Sone.9"), sealed);
    EXPECT_EQ(copiesLeft(), 8);
}

// Vaults that open under neither key, and device data from which no key can
// be made: the soft row fails, the run goes on with 0, nothing changes.
TEST(VaultRow, VaultThatCannotBeLoadedStaysAsItWas)
{
    struct Case {
        const char *what;
        std::map<std::string, std::string> files;
        std::map<std::string, std::string> entries;   // kernel entries
        std::vector<std::string> lines;               // besides "fail (load)"
    };
    const std::string legacy = seal(content(), kLegacyKey);
    const std::string otherKey(64, 'e');
    const std::vector<Case> cases = {
        {"neither key", {{"Sone.9", seal(content(), otherKey)}}, {}, {"^fail to decrypt vault$"}},
        {"513 bytes", {{"Sone.9", legacy + "x"}}, {}, {"^invalid Vault: st_size$"}},
        {"511 bytes", {{"Sone.9", legacy.substr(0, 511)}}, {}, {"^invalid Vault: st_size$"}},
        {"a directory", {{"Sone.9/inner", "x"}}, {}, {"^invalid Vault: !S_ISREG$"}},
        {"no file", {{"other", "x"}}, {}, {"^unable to load the Vault \\(open\\), No such file or directory$"}},
        {"count 0", {{"Sone.9", legacy}}, {{"velm_internal_netif_num", "0"}}, {"^fail to get legacy key$", "^fail to get key$"}},
        {"count 65536", {{"Sone.9", legacy}}, {{"velm_internal_netif_num", "65536"}}, {"^fail to get legacy key$"}},
        {"count beyond 32 bits", {{"Sone.9", legacy}}, {{"velm_internal_netif_num", "4294967297"}}, {"^fail to get legacy key$"}},
        {"MAC line with colons", {{"Sone.9", legacy}}, {{"velm_mac_addresses", "00:11:32:aa:bb:cc\n001132aabbcd\n"}}, {"^fail to get legacy key$"}},
        {"fewer MAC lines than the count", {{"Sone.9", legacy}}, {{"velm_mac_addresses", "001132aabbcc\n"}}, {"^fail to get legacy key$"}},
        {"missing serial", {{"Sone.9", legacy}}, {{"velm_serial", "-"}}, {"^fail to get legacy key$"}},
    };
    for (const auto &c : cases) {
        sandbox::Appliance fresh;
        device(fresh, c.entries);
        fresh.disk("velmboot2", 1024, c.files);
        auto r = runPreRows(fresh);
        std::string what = std::string(c.what) + "\n" + allLines(r.syslog);
        EXPECT_EQ(r.out, "rc=0\n") << what;
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ UpdateVelmPKIVaultKey fail \(load\)$)")) << what;
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ failed to execute action: 23722$)")) << what;
        for (const auto &line : c.lines) {
            EXPECT_TRUE(hasLine(r.syslog, line)) << line << "\n" << what;
        }
        for (const auto &[path, data] : c.files) {
            EXPECT_EQ(fresh.diskReadFile("velmboot2", path), data) << what;
        }
        EXPECT_EQ(copiesLeft(fresh), 8) << what;
    }
}

// Only the exact "yes" picks the pair's serial number, which a dual-head
// system without HA does not have.
TEST(VaultRow, SupportXaPicksTheSerialGetter)
{
    struct Case {
        const char *value;
        bool ha;        // HA runs, with the device's serial as the pair's
        bool rekeyed;
    } cases[] = {{"yes", false, false}, {"YES", false, true}, {"no", false, true}, {"yes", true, true}};
    for (const auto &c : cases) {
        sandbox::Appliance fresh;
        if (c.ha) {
            // The kernel's number is another: the pair's makes the key.
            device(fresh, {{"velm_serial", "OTHER0000001"}});
            fresh.writeFile("/tmp/.ha.running", "");
            fresh.writeFile("/usr/velm/etc/packages/Pairvane/ha.conf", std::string("ha_sn=\"") + kSerial + "\"\n");
        } else {
            device(fresh);
        }
        fresh.systemInfo({{"support_xa", c.value}, {"support_dual_head", "yes"}});
        const std::string legacy = seal(content(), kLegacyKey);
        fresh.disk("velmboot2", 1024, {{"Sone.9", legacy}});
        auto r = runPreRows(fresh);
        std::string what = std::string(c.value) + (c.ha ? " with HA" : "") + "\n" + allLines(r.syslog);
        EXPECT_EQ(r.out, "rc=0\n") << what;
        std::string vault = fresh.diskReadFile("velmboot2", "Sone.9");
        EXPECT_EQ(unseal(vault, kCurrentKey) == content(), c.rekeyed) << what;
        EXPECT_EQ(vault == legacy, !c.rekeyed) << what;
        EXPECT_EQ(hasLine(r.syslog, "^fail to get legacy key$"), !c.rekeyed) << what;
    }
}

TEST_F(Vault, RowRunsUpToBuild23722)
{
    a_.systemVersion({{"buildnumber", "23723"}});
    const std::string legacy = seal(content(), kLegacyKey);
    a_.disk("velmboot2", 1024, {{"Sone.9", legacy}});
    auto r = preRows();
    EXPECT_EQ(r.out, "rc=0 mounted=0\nmode=644\n") << allLines(r.syslog);
    EXPECT_EQ(a_.diskReadFile("velmboot2", "Sone.9"), legacy);
    EXPECT_EQ(copiesLeft(), 8);
    EXPECT_FALSE(hasLine(r.syslog, "UpdateVelmPKIVaultKey|Vault|vault")) << allLines(r.syslog);
}

// The next opening of the vault takes away the temporaries of a flush that
// was cut off (root's own regular files of the temporary's form) and leaves
// every other entry of a like name: a link, another user's file, a name of
// another form.
TEST_F(Vault, OpenRemovesTheTemporariesOfAnInterruptedFlush)
{
    const std::string sealed = seal(content(), kCurrentKey);
    a_.disk("velmboot2", 1024,
            {{"Sone.9", sealed}, {"Sone.9.Ab12Cd", "half a vault"}, {"Sone.9.x9Y8z7", ""}, {"Sone.9.old", "kept"}});
    auto r = a_.runFunction([] {
        if (VELMBootPartitionLock() != 0) {
            return 1;
        }
        bool planted = symlink("Sone.9", UPDT_VAULT_DIR "/Sone.9.Lnk001") == 0 &&
                       symlink("/etc.defaults/VERSION", UPDT_VAULT_DIR "/Sone.9.Lnk002") == 0;
        FILE *f = fopen(UPDT_VAULT_DIR "/Sone.9.Usr001", "w");
        planted = planted && f != nullptr && fclose(f) == 0 && chown(UPDT_VAULT_DIR "/Sone.9.Usr001", 1000, 1000) == 0;
        VELMBootPartitionUnlock();
        if (!planted) {
            return 2;
        }
        bool ok = VaultOpen();
        ok = VaultClose() && ok;
        return ok ? 0 : 3;
    });
    ASSERT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_EQ(a_.diskListFiles("velmboot2"),
              (std::vector<std::string>{"Sone.9", "Sone.9.Lnk001", "Sone.9.Lnk002", "Sone.9.Usr001", "Sone.9.old"}));
    EXPECT_EQ(a_.diskReadFile("velmboot2", "Sone.9"), sealed);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_vault\.cpp:\d+ removed /tmp/bootmnt/Sone\.9\.Ab12Cd left by an interrupted vault flush$)"))
        << allLines(r.syslog);
    EXPECT_EQ(a_.readFile("/etc.defaults/VERSION").empty(), false);
}

// A write cut short by the file-size limit leaves the legacy vault whole
// and nothing beside it.
TEST_F(Vault, FailedWriteKeepsTheOldVault)
{
    const std::string legacy = seal(content(), kLegacyKey);
    a_.disk("velmboot2", 1024, {{"Sone.9", legacy}});
    auto r = preRows(100);
    EXPECT_EQ(r.out, "rc=0 mounted=0\nmode=644\n") << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, "^unable to flush the Vault \\(write\\), File too large$")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ UpdateVelmPKIVaultKey fail \(flush\)$)"))
        << allLines(r.syslog);
    EXPECT_EQ(a_.diskReadFile("velmboot2", "Sone.9"), legacy);
    EXPECT_EQ(a_.diskListFiles("velmboot2"), std::vector<std::string>{"Sone.9"});
    EXPECT_EQ(copiesLeft(), 8);
}

// The MAC digest takes only lines of twelve hexadecimal digits; a line the
// scan would read some other way makes no key.
TEST(VaultMacLines, OnlyTwelveHexDigitsMakeAnAddress)
{
    ASSERT_NE(sodium_init(), -1);
    char dir[] = "/tmp/vault-mac-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string count = std::string(dir) + "/count", macs = std::string(dir) + "/macs";
    const struct {
        const char *what;
        std::string lines;
        bool ok;
    } cases[] = {
        {"two addresses", kMacs, true},
        {"capitals", "001132AABBCC\n001132aabbcd\n", true},
        {"a blank inside", "0011 2aabbcc\n001132aabbcd\n", false},
        {"a sign", "001132aabb+c\n001132aabbcd\n", false},
        {"0x inside", "0x1132aabbcc\n001132aabbcd\n", false},
        {"a letter beyond f", "001132aabbcg\n001132aabbcd\n", false},
    };
    std::ofstream(count) << "2\n";
    for (const auto &c : cases) {
        std::ofstream(macs) << c.lines;
        unsigned char out[16];
        EXPECT_EQ(VaultMacDigestFrom(count.c_str(), macs.c_str(), out, sizeof(out)), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(hex(out, sizeof(out)), kMac16) << c.what;
        }
    }
    std::string cmd = std::string("rm -rf '") + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
