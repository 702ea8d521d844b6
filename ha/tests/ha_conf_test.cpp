// The HA configuration: key names, the local/remote settings, reads through
// the cache in /tmp (believed only as root left it) and the writers.
#include "ha.h"

#include "ha_test_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lays out the pair with alpha as host0 and beta as host1; extra is appended as further
// key="value" lines, as the cache test does for corosync_key and ha_sn.
void pairConf(sandbox::Appliance &a, const std::string &extra = "")
{
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nhost1=\"beta\"\n" + extra);
}

// Key names and the types 41-48 resolved on the node named local.
std::string keyTable(sandbox::Appliance &a, const char *local)
{
    // The original host name file decides which node is local, and so how the types 41 to 48
    // resolve.
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, std::string(local) + "\n");
    return runPrinting(a, [] {
        // Each case is a {type, index} pair: -1 and 49 fail to resolve, 30 builds keys only for
        // indexes 0 to 11, and 41 to 48 resolve to a different real type on each node.
        const int cases[][2] = {{-1, 0}, {0, 5}, {12, 0}, {13, 0}, {29, 0}, {30, 0}, {30, 11}, {30, 12},
                                {30, -1}, {39, 11}, {40, 3}, {41, 0}, {42, 0}, {43, 0}, {44, 0}, {45, 0},
                                {46, 0}, {47, 2}, {48, 2}, {49, 0}};
        for (const auto &c : cases) {
            // The values -7 and "-" are left unchanged when a call writes nothing, so the printed
            // row shows which step failed.
            int real = -7;
            char key[32] = "-";
            bool resolved = HAConfTypeResolve(c[0], &real);
            bool built = resolved && HAConfKeyNameGet(real, c[1], key);
            printf("%d/%d:%s,%d,%s ", c[0], c[1], resolved ? "r" : "-", real, built ? key : "-");
        }
        // Node types 1 to 4 map to 43, 44, 7 and 8 on both nodes; 0 maps to 49, which
        // HAConfTypeResolve then rejects.
        printf("| %d %d %d %d %d", HANodeTypeToConfType(1), HANodeTypeToConfType(2), HANodeTypeToConfType(3),
               HANodeTypeToConfType(4), HANodeTypeToConfType(0));
    });
}

TEST(HAConfKeys, NamesAndResolutionOnBothNodes)
{
    sandbox::Appliance a;
    pairConf(a);
    // Types up to 40 resolve to themselves whichever node is local, so both expectations share
    // this prefix.
    const std::string common =
        "-1/0:-,-7,- 0/5:r,0,drbd_if 12/0:r,12,corosync_key 13/0:r,13,ha_sn 29/0:r,29,lan_num "
        "30/0:r,30,ha_if0 30/11:r,30,ha_if11 30/12:r,30,- 30/-1:r,30,- 39/11:r,39,mac0_11 40/3:r,40,mac1_3 ";
    // On alpha each local pseudo type takes the host0 side, for example 41 to 2 (drbd_ip0) and 47
    // to 39 (mac0_2).
    EXPECT_EQ(keyTable(a, "alpha"),
              common +
                  "41/0:r,2,drbd_ip0 42/0:r,3,drbd_ip1 43/0:r,7,host0 44/0:r,8,host1 45/0:r,9,ip0 "
                  "46/0:r,10,ip1 47/2:r,39,mac0_2 48/2:r,40,mac1_2 49/0:-,-7,- | 43 44 7 8 49");
    // On beta the same pseudo types swap to the host1 side, for example 41 to 3 (drbd_ip1) and 47
    // to 40 (mac1_2).
    EXPECT_EQ(keyTable(a, "beta"),
              common +
                  "41/0:r,3,drbd_ip1 42/0:r,2,drbd_ip0 43/0:r,8,host1 44/0:r,7,host0 45/0:r,10,ip1 "
                  "46/0:r,9,ip0 47/2:r,40,mac1_2 48/2:r,39,mac0_2 49/0:-,-7,- | 43 44 7 8 49");
}

TEST(HAConfGet, PseudoTypesFollowTheHostDirection)
{
    sandbox::Appliance a;
    lockDir(a);
    pairConf(a);
    // Each call starts a fresh run, so the host name file is read again after every rewrite below.
    auto remoteHost = [&a] {
        return runPrinting(a, [] {
            char out[64] = "-";
            int rc = HAConfGet(HAConfRemoteHost, 0, out, sizeof(out));
            printf("%d %s %d", rc, out, HAGetHostDirection());
        });
    };
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "alpha\n");
    // Alpha is host0, giving direction 0 and beta as the remote host.
    EXPECT_EQ(remoteHost(), "0 beta 0");
    // The trailing "\r\n" is stripped before the name is compared: beta gives direction 1 and
    // alpha as the remote.
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "beta\r\n");
    EXPECT_EQ(remoteHost(), "0 alpha 1");

    // No local name at all: every pseudo type fails, each layer saying so.
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "");
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] {
        // With both the file and the system host name empty there is no local name, and the
        // failure is logged up the chain, ending at pseudo type 44.
        sethostname("", 0);
        char out[64] = "-";
        printf("%d %s", HAConfGet(HAConfRemoteHost, 0, out, sizeof(out)), out);
    }, &log), "-1 -");
    EXPECT_TRUE(logged(log, "Failed to get host name")) << sandbox::allLines(log);
    EXPECT_TRUE(logged(log, "Failed to get host direction"));
    EXPECT_TRUE(logged(log, "Failed to map virtual conf type 44 to real conf type"));
    EXPECT_TRUE(logged(log, "Failed to map conf type 44 to real conf type"));
}

TEST(HAConfGet, ArgumentsAndMessages)
{
    sandbox::Appliance a;
    pairConf(a);
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        char out[64];
        // Index 12 fails the key build for type 31, a zero size and a null buffer are invalid
        // arguments, and ha_sn is absent from the configuration; all four calls return -1.
        printf("%d %d %d %d", HAConfGet(HAConfHaIp, 12, out, sizeof(out)), HAConfGet(HAConfHost0, 0, out, 0),
               HAConfGet(HAConfHost0, 0, nullptr, 8), HAConfGet(HAConfHaSn, 0, out, sizeof(out)));
    }, &log);
    EXPECT_EQ(out, "-1 -1 -1 -1");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] conf\.cpp:[0-9]+: Failed to get the key of conf type 31, idx 12$)"))
        << sandbox::allLines(log);
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] conf\.cpp:[0-9]+: Invalid argument$)"));
    // A missing value is no error of its own.
    EXPECT_EQ(log.size(), 4u) << sandbox::allLines(log);
}

TEST(HAConfCache, FilledOnFirstReadAndServedAfterwards)
{
    sandbox::Appliance a;
    pairConf(a, "corosync_key=\"secret\"\nha_sn=\"SN-PAIR\"\n");
    std::string out = runPrinting(a, [] {
        // With umask 0 a mode of 0644 can only come from the code setting it explicitly.
        umask(0);   // the cache is 0644 whatever the umask
        char v[64] = "-";
        printf("%d %s ", HAConfGet(HAConfHost0, 0, v, sizeof(v)), v);
        struct stat st;
        // lstat rather than stat, so a link would show as a link and not as its target.
        printf("%o ", lstat(HA_CONF_CACHE_FILE, &st) == 0 ? st.st_mode & 07777 : 0);
        // corosync_key is read from the configuration on every call and never cached: "secret"
        // here, "other" after the rewrite.
        printf("%d %s ", HAConfGet(HAConfCorosyncKey, 0, v, sizeof(v)), v);
        // The configuration changes behind the cache: the cached value stays.
        FILE *fp = fopen(HA_CONF_FILE, "w");
        fputs("host0=\"gamma\"\nha_sn=\"SN-PAIR\"\ncorosync_key=\"other\"\n", fp);
        fclose(fp);
        // host0 now reads gamma in the file, yet the cached alpha is returned.
        printf("%d %s ", HAConfGet(HAConfHost0, 0, v, sizeof(v)), v);
        // A key the cache lacks comes from the configuration and joins it.
        printf("%d %s ", HAConfGet(HAConfHaSn, 0, v, sizeof(v)), v);
        printf("%d %s", HAConfGet(HAConfCorosyncKey, 0, v, sizeof(v)), v);
    });
    EXPECT_EQ(out, "0 alpha 644 0 secret 0 alpha 0 SN-PAIR 0 other");
    // The cache stores values unquoted and holds only the keys that were read through it.
    EXPECT_EQ(a.readFile(HA_CONF_CACHE_FILE), "host0=alpha\nha_sn=SN-PAIR\n");
}

TEST(HAConfCache, ForeignCacheIsIgnoredAndReplaced)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    // A cache owned by a user, a link, a world- or group-writable root file and a directory must
    // each be ignored and replaced by a root-owned regular file with mode 0644.
    const struct {
        Planted kind;
        unsigned mode;
    } cases[] = {
        {Planted::UserFile, 0644}, {Planted::Link, 0644}, {Planted::RootFile, 0666},
        {Planted::RootFile, 0664}, {Planted::Directory, 0755},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pairConf(a);
        plant(a, HA_CONF_CACHE_FILE, c.kind, "host0=mallory\n", c.mode);
        if (c.kind == Planted::RootFile) {
            // plant creates the file under the umask, so the writable modes are set again here.
            chmod(a.host(HA_CONF_CACHE_FILE).c_str(), c.mode);   // past the umask
        }
        std::string label = std::string(plantedName(c.kind)) + " " + std::to_string(c.mode);
        std::string out = runPrinting(a, [] {
            char v[64] = "-";
            int rc = HAConfGet(HAConfHost0, 0, v, sizeof(v));
            struct stat st;
            bool fresh = lstat(HA_CONF_CACHE_FILE, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                         (st.st_mode & 07777) == 0644;
            printf("%d %s %s", rc, v, fresh ? "fresh" : "not fresh");
        });
        EXPECT_EQ(out, "0 alpha fresh") << label;
        EXPECT_EQ(a.readFile(HA_CONF_CACHE_FILE), "host0=alpha\n") << label;
        // The link was replaced, not written through: its target keeps the planted text.
        if (c.kind == Planted::Link) {
            EXPECT_EQ(a.readFile(std::string(HA_CONF_CACHE_FILE) + ".target"), "host0=mallory\n");
        }
    }
}

TEST(HAConfGet, BufferSizes)
{
    sandbox::Appliance a;
    const std::string forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    a.writeFile(HA_CONF_FILE, "ha_model=\"" + forty.substr(0, 20) + "\"\nha_sn_custom=\"" + forty + "\"\n");
    std::string out = runPrinting(a, [] {
        char v[64];
        memset(v, 'x', sizeof(v));
        // A 20-character value in a 16-byte buffer comes back as 15 characters and a terminating
        // zero.
        printf("%d [%s] ", HAConfGet(HAConfHaModel, 0, v, 16), v);
        // 31 bytes of type 14: a fixed field, zero bytes behind the text.
        memset(v, 'x', sizeof(v));
        int rc = HAConfGet(HAConfHaSnCustom, 0, v, 31);
        // The 40-character value fills 30 characters and a zero in the 31 bytes; v[31] stays 'x',
        // so nothing is written past the size.
        printf("%d [%s] %c ", rc, v, v[31]);
        FILE *fp = fopen(HA_CONF_FILE, "w");
        fputs("ha_sn_custom=\"ABCDE\"\n", fp);
        fclose(fp);
        // The cache is dropped so that the next read takes the new value from the file.
        unlink(HA_CONF_CACHE_FILE);
        memset(v, 'x', sizeof(v));
        rc = HAConfGet(HAConfHaSnCustom, 0, v, 31);
        int zeros = 0;
        // Bytes 5 to 30 follow "ABCDE"; all 26 are zero, so the whole 31-byte field is
        // zero-filled.
        for (int i = 5; i < 31; ++i) {
            zeros += v[i] == '\0';
        }
        printf("%d [%s] %d %c ", rc, v, zeros, v[31]);
        // Other sizes of type 14 are cut as usual.
        memset(v, 'x', sizeof(v));
        // With size 4 only "ABC" and a zero are written, and v[5] keeps its 'x'.
        rc = HAConfGet(HAConfHaSnCustom, 0, v, 4);
        printf("%d [%s] %c", rc, v, v[5]);
    });
    EXPECT_EQ(out, "0 [0123456789abcde] 0 [0123456789abcdefghijABCDEFGHIJ] x 0 [ABCDE] 26 x 0 [ABC] x");
}

TEST(HAConfSet, WritesBothFilesQuoted)
{
    sandbox::Appliance a;
    lockDir(a);
    pairConf(a);
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "beta\n");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        printf("%d ", HAConfSet(HAConfHaIp, 3, "10.0.0.3"));
        // LocalIp resolves through the host direction, so this call also writes host0 into the
        // cache.
        printf("%d ", HAConfSet(HAConfLocalIp, 0, "10.0.0.2"));   // beta is host1: ip1
        printf("%d ", HAConfSet(HAConfCorosyncKey, 0, "k3y"));
        // A double quote, a tab and a null value are each rejected, and nothing is written for
        // them.
        printf("%d ", HAConfSet(HAConfHaSn, 0, "SN\"1"));
        printf("%d ", HAConfSet(HAConfHaSn, 0, "SN\t1"));
        printf("%d ", HAConfSet(HAConfHaSn, 0, nullptr));
        printf("%d", HAConfSet(HAConfHaIp, 12, "x"));
    }, &log);
    EXPECT_EQ(out, "0 0 0 -1 -1 -1 -1");
    // Accepted settings are appended to the file quoted, in call order, after the existing hosts.
    EXPECT_EQ(a.readFile(HA_CONF_FILE),
              "host0=\"alpha\"\nhost1=\"beta\"\nha_ip3=\"10.0.0.3\"\nip1=\"10.0.0.2\"\ncorosync_key=\"k3y\"\n");
    // The cache got the host0 line of the direction test, unquoted, and the
    // settings quoted; never the cluster's key.
    EXPECT_EQ(a.readFile(HA_CONF_CACHE_FILE), "ha_ip3=\"10.0.0.3\"\nhost0=alpha\nip1=\"10.0.0.2\"\n");
    EXPECT_TRUE(logged(log, "Failed to get the key of conf type 31, idx 12")) << sandbox::allLines(log);
}

TEST(HAConfHash, SetAndSave)
{
    sandbox::Appliance a;
    pairConf(a);
    // An existing cache that the first save is expected to remove.
    a.writeFile(HA_CONF_CACHE_FILE, "host0=alpha\n");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        SzHash *hash = QARNCSzHashAlloc(1024);
        // The index 15 completes the key as ha_ip15.
        printf("%d ", HAConfHashSet(&hash, HAConfHaIp, "10.0.0.15", 15));
        // host0 takes no index, so 99 is accepted and ignored.
        printf("%d ", HAConfHashSet(&hash, HAConfHost0, "delta", 99));
        printf("%d ", HAConfHashSet(&hash, HAConfHaIp, "x", -1));
        // Pseudo types such as LocalHost are rejected here, because the hash holds only real keys.
        printf("%d ", HAConfHashSet(&hash, HAConfLocalHost, "x", 0));
        printf("%d ", HAConfHashSet(&hash, HAConfHost1, "a\"b", 0));
        printf("%d ", HAConfHashSet(&hash, HAConfHost1, "a\nb", 0));
        printf("%d ", HAConfHashSet(nullptr, HAConfHost1, "x", 0));
        printf("%d ", HAConfHashSave(hash));
        // Prints -1: the successful save removed the cache file.
        printf("%d ", access(HA_CONF_CACHE_FILE, F_OK));
        // Saved keys leave the hash: nothing left to write is a failure.
        printf("%d ", HAConfHashSave(hash));
        // No cache to drop: a warning, still a success.
        HAConfHashSet(&hash, HAConfHost1, "epsilon", 0);
        printf("%d ", HAConfHashSave(hash));
        printf("%d", HAConfHashSave(nullptr));
        QARNCSzHashFree(hash);
        // A hash that cannot take the pairConf: the cluster's key stays out of
        // the message.
        SzHash *full = QARNCSzHashAllocator(0, 512);
        printf(" %d %d", HAConfHashSet(&full, HAConfCorosyncKey, "s3cr3t", 0),
               HAConfHashSet(&full, HAConfHaSn, "SN-1", 0));
        QARNCSzHashFree(full);
    }, &log);
    EXPECT_EQ(out, "0 0 -1 -1 -1 -1 -1 0 -1 -1 0 -1 -1 -1");
    // Existing keys are rewritten in place (host0 to delta) and new ones appended (host1,
    // ha_ip15).
    EXPECT_EQ(a.readFile(HA_CONF_FILE), "host0=\"delta\"\nhost1=\"epsilon\"\nha_ip15=\"10.0.0.15\"\n");
    EXPECT_TRUE(logged(log, "Invalid index: -1")) << sandbox::allLines(log);
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-WARN\] conf\.cpp:[0-9]+: Failed to remove /tmp/\.ha\.conf: No such file)"));
    EXPECT_TRUE(logged(log, "Failed to set keys to ha.conf"));
    // corosync_key's value is logged as *** while ha_sn's is logged as it stands.
    EXPECT_TRUE(logged(log, "Failed to set hash, key: corosync_key, value: ***"));
    EXPECT_TRUE(logged(log, "Failed to set hash, key: ha_sn, value: SN-1"));
    EXPECT_FALSE(logged(log, "s3cr3t"));
}

}  // namespace
