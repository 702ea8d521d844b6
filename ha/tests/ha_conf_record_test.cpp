// The configuration as one record, its restore, the peer's settings, the
// interface settings and the host names and MAC addresses read from it.
#include "ha.h"

#include "ha_crm_fakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sched.h>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

using hatest::crmTools;
using hatest::kAgentLog;
using sandbox::logged;
using hatest::pair;
using sandbox::runPrinting;

// regex_search counts a line when the pattern occurs anywhere in it, not only when the whole line
// matches.
int countOf(const std::vector<std::string> &log, const std::string &pattern)
{
    std::regex re(pattern);
    int n = 0;
    for (const std::string &l : log) {
        n += std::regex_search(l, re) ? 1 : 0;
    }
    return n;
}

TEST(HAConfLoad, OneKeyWidthsAndTheRest)
{
    sandbox::Appliance a;
    // The 70-character name comes back as 63 characters plus NUL. The value 42 comes back as 4, so
    // each field keeps what fits in its size. Fields whose keys are absent, such as host1 and
    // haIf[2], keep what the caller put there.
    const std::string longName(70, 'h');
    a.writeFile(HA_CONF_FILE, "host0=\"" + longName + "\"\nha_if3=\"eth3\"\ndrbd_bond_mode_origin=\"42\"\n");
    a.writeFile(HA_CONF_CACHE_FILE, "host0=alpha\n");
    std::vector<std::string> log;
    std::string out = runPrinting(a, [] {
        HAConfRecord r;
        memset(&r, 0, sizeof(r));
        snprintf(r.host1, sizeof(r.host1), "kept");
        snprintf(r.haIf[2], sizeof(r.haIf[2]), "eth2");
        snprintf(r.lanNum, sizeof(r.lanNum), "4");
        int rc = HAConfLoad(&r);
        printf("%d %s|%s|%s|%s|%s|%s", rc, r.host0, r.host1, r.haIf[2], r.haIf[3], r.drbdBondModeOrigin, r.lanNum);
    }, &log);
    EXPECT_EQ(out, "0 " + longName.substr(0, 63) + "|kept|eth2|eth3|4|4");
    // There are 28 debug lines and 131 error lines for missing keys. Together with the three keys
    // present, that makes 162 keys, the same number HAConfSave writes below.
    EXPECT_EQ(countOf(log, R"(^\[HA-DEBUG\] conf_record\.cpp:[0-9]+: There is no key:[a-z_0-9]+$)"), 28);
    EXPECT_EQ(countOf(log, R"(^\[HA-ERROR\] conf_record\.cpp:[0-9]+: There is no key:[a-z_0-9]+$)"), 131);
    EXPECT_TRUE(logged(log, "There is no key:ha_if2"));
    // The cache is neither read nor written.
    EXPECT_EQ(a.readFile(HA_CONF_CACHE_FILE), "host0=alpha\n");

    // A file holding none of the record's keys, or a null record, gives -1.
    a.writeFile(HA_CONF_FILE, "other=\"x\"\n");
    EXPECT_EQ(runPrinting(a, [] {
                  HAConfRecord r = {};
                  int rc = HAConfLoad(&r);
                  printf("%d %d", rc, HAConfLoad(nullptr));
              }),
              "-1 -1");
}

TEST(HAConfSave, EveryKeyQuotedAndTheCacheDropped)
{
    sandbox::Appliance a;
    a.writeFile(HA_CONF_FILE, "# pair\nhost0=\"old\"\nother=\"kept\"\n");
    a.writeFile(HA_CONF_CACHE_FILE, "host0=old\n");
    EXPECT_EQ(runPrinting(a, [] {
                  HAConfRecord r;
                  memset(&r, 0, sizeof(r));
                  snprintf(r.host0, sizeof(r.host0), "alpha");
                  snprintf(r.corosyncKey, sizeof(r.corosyncKey), "secret");
                  snprintf(r.haBondIfEnabled[11], sizeof(r.haBondIfEnabled[11]), "true");
                  memcpy(r.lanNum, "12345678", 8);   // no room left for a NUL
                  memcpy(r.mac1[0], "aa:bb:cc:dd:ee:ff", 17);
                  printf("%d", HAConfSave(&r));
              }),
              "0");
    std::string text = a.readFile(HA_CONF_FILE);
    std::vector<std::string> lines;
    for (size_t s = 0, nl; s < text.size(); s = nl + 1) {
        nl = text.find('\n', s);
        lines.push_back(text.substr(s, nl - s));
    }
    // The result is 164 lines: the comment, host0 rewritten in place, the foreign key kept in
    // place, then the other 161 keys appended. That makes 163 quoted lines: 162 keys plus "other".
    EXPECT_EQ(lines.size(), 164u);
    EXPECT_EQ(lines.at(0), "# pair");
    EXPECT_EQ(lines.at(1), "host0=\"alpha\"");
    EXPECT_EQ(lines.at(2), "other=\"kept\"");
    int quoted = 0;
    for (const std::string &l : lines) {
        quoted += std::regex_match(l, std::regex(R"([a-z_0-9]+="[^"]*")")) ? 1 : 0;
    }
    EXPECT_EQ(quoted, 163);
    // lan_num is written as all 8 bytes, although no NUL follows them, so a field is bounded by
    // its size and not by a terminator.
    for (const char *line : {"host1=\"\"\n", "corosync_key=\"secret\"\n", "ha_bond_if_enabled11=\"true\"\n",
                             "lan_num=\"12345678\"\n", "mac1_0=\"aa:bb:cc:dd:ee:ff\"\n", "ha_mac_11=\"\"\n",
                             "begin_time=\"\"\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(a.exists(HA_CONF_CACHE_FILE));

    // A field that would break its line: nothing written.
    a.writeFile(HA_CONF_CACHE_FILE, "host0=alpha\n");
    // A double quote in any value makes the whole save fail. The file stays byte for byte as it
    // was, and the cache is kept.
    for (int field : {0, 1}) {
        std::vector<std::string> log;
        EXPECT_EQ(runPrinting(a, [field] {
                      HAConfRecord r = {};
                      if (field == 0) {
                          snprintf(r.haGateway, sizeof(r.haGateway), "1.2\"x=\"y");
                      } else {
                          snprintf(r.corosyncKey, sizeof(r.corosyncKey), "k\"ey");
                      }
                      printf("%d", HAConfSave(&r));
                  }, &log),
                  "-1");
        EXPECT_EQ(a.readFile(HA_CONF_FILE), text);
        EXPECT_TRUE(a.exists(HA_CONF_CACHE_FILE));
        if (field == 1) {
            // The corosync key value is masked as *** in the failure log, and its raw text never
            // appears.
            EXPECT_TRUE(logged(log, "Failed to set hash, key: corosync_key, value: ***")) << sandbox::allLines(log);
            EXPECT_FALSE(logged(log, "k\"ey"));
        }
    }
}

TEST(HAConfRestore, PackageCopyOrEmptiedValues)
{
    sandbox::Appliance a;
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nha_sn=\"SN1\"\n");
    a.writeFile(HA_CONF_CACHE_FILE, "host0=alpha\n");
    // Without a package copy, every value is emptied but every key is kept. With a copy, the file
    // becomes the copy. Both times the cache is removed.
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAConfRestore()); }), "0");
    EXPECT_EQ(a.readFile(HA_CONF_FILE), "host0=\"\"\nha_sn=\"\"\n");
    EXPECT_FALSE(a.exists(HA_CONF_CACHE_FILE));

    a.writeFile(HA_PKG_CONF_FILE, "host0=\"\"\nlan_num=\"2\"\n");
    a.writeFile(HA_CONF_CACHE_FILE, "host0=alpha\n");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAConfRestore()); }), "0");
    EXPECT_EQ(a.readFile(HA_CONF_FILE), "host0=\"\"\nlan_num=\"2\"\n");
    EXPECT_FALSE(a.exists(HA_CONF_CACHE_FILE));
}

TEST(HAConfCleanRemote, PeerSettingsEmptied)
{
    sandbox::Appliance a;
    pair(a, "host1=\"beta\"\nip0=\"10.0.0.1\"\nip1=\"10.0.0.2\"\nmac1_3=\"aa\"\nmac0_3=\"bb\"\nis_hybrid=\"true\"\n");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAConfCleanRemote()); }), "0");
    std::string text = a.readFile(HA_CONF_FILE);
    // The host1 side is emptied: host1, ip1 and mac1_*, with mac1_11 present for the last index.
    // is_hybrid becomes false. The host0 side is left as pair wrote it.
    for (const char *line : {"host0=\"alpha\"\n", "host1=\"\"\n", "ip0=\"10.0.0.1\"\n", "ip1=\"\"\n", "mac1_3=\"\"\n",
                             "mac0_3=\"bb\"\n", "is_hybrid=\"false\"\n", "mac1_11=\"\"\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

TEST(HAConfSetIfValue, InterfaceKeysAndReload)
{
    const struct {
        const char *ifName;
        int enable;
        const char *want;
        const char *keys;   // lines added to the configuration
        bool reload;
    } cases[] = {
        {"bond1", 0, "0", "ha_bond_if_enabled1=\"false\"\n", true},
        {"eth2", 1, "0", "ha_if2=\"eth2\"\nha_ip2=\"10.1.1.2\"\nha_netmask2=\"255.0.0.0\"\nha_if_enabled2=\"true\"\n", true},
        {"ovs_bond3", 1, "0",
         "ha_bond_if3=\"ovs_bond3\"\nha_bond_ip3=\"10.1.1.2\"\nha_bond_netmask3=\"255.0.0.0\"\n"
         "ha_bond_if_enabled3=\"true\"\n",
         true},
        {"eth12", 1, "-1", "", true},
        {"wlan0", 1, "-1", "", false},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a);
        crmTools(a);
        const std::string before = a.readFile(HA_CONF_FILE);
        const char *ifName = c.ifName;
        const int enable = c.enable;
        std::vector<std::string> log;
        std::string out = hatest::runPaused(a, [ifName, enable] {
            printf("%d", HAConfSetIfValue(ifName, "10.1.1.2", "255.0.0.0", enable));
        }, nullptr, &log);
        EXPECT_EQ(out, c.want) << c.ifName;
        EXPECT_EQ(a.readFile(HA_CONF_FILE), before + c.keys) << c.ifName;
        // A non-empty agent log is the sign that the cluster tools were asked to reload.
        EXPECT_EQ(a.readFile(kAgentLog).empty(), !c.reload) << c.ifName;
        if (std::string(c.ifName) == "wlan0") {
            EXPECT_TRUE(logged(log, "Failed to parse interface wlan0"));
        }
        if (std::string(c.ifName) == "eth12") {
            EXPECT_TRUE(logged(log, "Failed to set config:33. idx:12.")) << sandbox::allLines(log);
        }
    }
    sandbox::Appliance a;
    std::vector<std::string> log;
    // Without pair, HA is not running, and the setter refuses with -1.
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAConfSetIfValue("eth0", "1", "2", 1)); }, &log), "-1");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] conf_record\.cpp:[0-9]+: ha not runnign$)"))
        << sandbox::allLines(log);
}

TEST(HAConfInterfaces, ReadersAndList)
{
    sandbox::Appliance a;
    pair(a, "ha_ip0=\"10.0.0.5\"\nha_netmask0=\"255.255.0.0\"\nha_if_enabled0=\"TRUE\"\n"
            "ha_if0=\"eth0\"\nha_bond_if0=\"bond0\"\nha_bond_ip0=\"10.9.0.1\"\nha_bond_netmask0=\"255.0.0.0\"\n"
            "ha_bond_if_enabled0=\"true\"\nha_if_enabled1=\"true\"\nha_if1=\"eth1\"\nha_ip1=\"10.0.1.1\"\n"
            "ha_if_main=\"bond0\"\ndrbd_if=\"eth9\"\nha_hostname=\"pairname\"\n");
    // eth0's enabled value "TRUE" reads as 0, so only lowercase true counts. Kinds 0 to 3 give
    // bond0's name, ip, netmask and enabled text. Kind 4 fails and leaves v as "-". The heartbeat
    // interface comes from drbd_if.
    EXPECT_EQ(runPrinting(a, [] {
                  char ip[20] = "x";
                  char mask[20] = "x";
                  int enabled = 7;
                  int rc = HAGetIfIpInfo("eth0", ip, sizeof(ip), mask, sizeof(mask), &enabled);
                  printf("%d %s %s %d|", rc, ip, mask, enabled);
                  rc = HAGetIfIpInfo("bond0", ip, sizeof(ip), mask, sizeof(mask), &enabled);
                  printf("%d %s %s %d|", rc, ip, mask, enabled);
                  char v[32];
                  for (int kind : {0, 1, 2, 3, 4}) {
                      strcpy(v, "-");
                      int r = HAConfGetIfValue(kind, "bond0", v, sizeof(v));
                      printf("%d:%s ", r, v);
                  }
                  char m[16];
                  int main = HAGetMainIf(m, sizeof(m));
                  printf("|%d %s", main, m);
                  int hb = HAConfGetHeartbeatIf(m, sizeof(m));
                  printf("|%d %s", hb, m);
                  int hn = HAConfGetHAHostname(v, sizeof(v));
                  printf("|%d %s", hn, v);
              }),
              "0 10.0.0.5 255.255.0.0 0|0 10.9.0.1 255.0.0.0 1|0:bond0 0:10.9.0.1 0:255.0.0.0 0:true -1:- "
              "|0 bond0|0 eth9|0 pairname");
    // The 0x5A fill shows that the entry after the last is cleared: list[2] prints empty fields
    // with spare 0. eth0 is left out because "TRUE" does not enable it. eth1 has no netmask, so
    // that field prints empty. A capacity of 11 is refused with -1.
    EXPECT_EQ(runPrinting(a, [] {
                  HAIfEntry list[12];
                  memset(list, 0x5A, sizeof(list));
                  int n = HAConfGetIfList(list, 12);
                  printf("%d", n);
                  for (int i = 0; i < 12 && i < n + 1; ++i) {
                      printf(" [%s %s %s %d]", list[i].name, list[i].ip, list[i].netmask, list[i].spare);
                  }
                  printf(" %d", HAConfGetIfList(list, 11));
              }),
              "2 [bond0 10.9.0.1 255.0.0.0 0] [eth1 10.0.1.1  0] [   0] -1");

    // Plain before bond for the same index; at most 12 entries.
    std::string conf;
    // Twelve indexes with both a plain and a bond interface give 24 candidates. The list stops at
    // 12, taking plain before bond at each index.
    for (int i = 0; i < 12; ++i) {
        conf += "ha_if_enabled" + std::to_string(i) + "=\"true\"\nha_if" + std::to_string(i) + "=\"eth" +
                std::to_string(i) + "\"\nha_bond_if_enabled" + std::to_string(i) + "=\"true\"\nha_bond_if" +
                std::to_string(i) + "=\"bond" + std::to_string(i) + "\"\n";
    }
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nhost1=\"beta\"\n" + conf);
    // The cache is dropped so that the readers see the rewritten configuration.
    a.remove(HA_CONF_CACHE_FILE);
    EXPECT_EQ(runPrinting(a, [] {
                  HAIfEntry list[12];
                  int n = HAConfGetIfList(list, 12);
                  printf("%d", n);
                  for (int i = 0; i < n; ++i) {
                      printf(" %s", list[i].name);
                  }
              }),
              "12 eth0 bond0 eth1 bond1 eth2 bond2 eth3 bond3 eth4 bond4 eth5 bond5");
}

TEST(HAGetHostName, ConfigurationOrKernel)
{
    sandbox::Appliance a;
    pair(a);
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] {
                  char small[32];
                  char out[64];
                  // A 32-byte buffer is refused and logged as an invalid argument, while 64 bytes
                  // is accepted. With HA running, 1 gives alpha and 0 gives beta, as pair
                  // configured them.
                  int s = HAGetHostName(small, sizeof(small), 1);
                  int l = HAGetHostName(out, sizeof(out), 1);
                  printf("%d %d %s", s, l, out);
                  int r = HAGetHostName(out, sizeof(out), 0);
                  printf(" %d %s", r, out);
              }, &log),
              "-1 0 alpha 0 beta");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] conf_record\.cpp:[0-9]+: Invalid argument$)"));
    a.remove(HA_RUNNING_MARKER);
    EXPECT_EQ(runPrinting(a, [] {
                  // With HA not running, the kernel host name is used, cut at the first dot, so
                  // "box.example" gives "box". An empty kernel name gives an empty result and
                  // still returns 0.
                  sethostname("box.example", 11);
                  char out[64];
                  int rc = HAGetHostName(out, sizeof(out), 0);
                  printf("%d %s", rc, out);
                  sethostname("", 0);
                  strcpy(out, "x");
                  rc = HAGetHostName(out, sizeof(out), 1);
                  printf(" %d [%s]", rc, out);
              }),
              "0 box 0 []");
}

TEST(HAGetOriginalMac, ConfigurationOrInterface)
{
    sandbox::Appliance a;
    pair(a, "ha_mac_3=\"00:11:22:33:44:55\"\n");
    auto macs = [&a](std::vector<std::string> *log) {
        return runPrinting(a, [] {
            // A network of the run's own with the interface ovs_eth3.
            if (unshare(CLONE_NEWNET) != 0 ||
                system("ip link add ovs_eth3 type veth peer name peer3 && "
                       "ip link set ovs_eth3 address 02:ab:cd:ef:01:23") != 0) {
                printf("no veth ");
            }
            for (unsigned idx : {3u, 4u}) {
                char out[18] = "";
                int rc = HAGetOriginalMac(idx, out, sizeof(out));
                printf("%d %s|", rc, out);
            }
        }, log);
    };
    std::vector<std::string> log;
    // With HA running, index 3 comes from ha_mac_3. Index 4 has no key and falls back to the
    // interface ovs_eth4, which does not exist.
    EXPECT_EQ(macs(&log), "0 00:11:22:33:44:55|-1 |");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] conf_record\.cpp:[0-9]+: Failed to get original mac: ovs_eth4\. No such device$)"))
        << sandbox::allLines(log);
    a.remove(HA_RUNNING_MARKER);
    // With HA not running, the configured address is ignored and the MAC is read from ovs_eth3
    // itself.
    EXPECT_EQ(macs(&log), "0 02:ab:cd:ef:01:23|-1 |");
    EXPECT_TRUE(logged(log, "HA is not running"));
}

}  // namespace
