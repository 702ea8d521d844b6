// The credential switch runs as root in forked children, so the test
// process keeps its own ids.  It reads this machine's user database (the
// user "nobody") and changes nothing outside its temporary directory.
#include "qarnc.h"
#include "reset_credentials_str.h"
#include "child_process.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testutil::reportFromChild;

// "uid R E S gid R E S groups G..." of the calling process.
std::string ids()
{
    // Reads the real, effective and saved ids; the supplementary groups are sorted, so the text
    // does not depend on the order getgroups gives them in.
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    std::vector<gid_t> groups(256);
    int n = getgroups(static_cast<int>(groups.size()), groups.data());
    // A negative count from getgroups is treated as no groups.
    groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::sort(groups.begin(), groups.end());
    std::string text = "uid " + std::to_string(ru) + " " + std::to_string(eu) + " " + std::to_string(su) +
                       " gid " + std::to_string(rg) + " " + std::to_string(eg) + " " + std::to_string(sg) +
                       " groups";
    for (gid_t g : groups) {
        text += " " + std::to_string(g);
    }
    return text;
}

// A uid of 0 doubles as not found, and SetUp skips in that case.
struct Nobody {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string groups;   // " groups ..." as ids() prints them after initgroups
};

Nobody nobody()
{
    Nobody n;
    struct passwd *pw = getpwnam("nobody");
    if (pw == nullptr) {
        return n;
    }
    n.uid = pw->pw_uid;
    n.gid = pw->pw_gid;
    std::vector<gid_t> groups(256);
    int count = static_cast<int>(groups.size());
    // getgrouplist includes nobody's primary group and sets count to the number found, giving the
    // same set that initgroups installs.
    getgrouplist("nobody", pw->pw_gid, groups.data(), &count);
    groups.resize(static_cast<size_t>(count));
    std::sort(groups.begin(), groups.end());
    n.groups = " groups";
    for (gid_t g : groups) {
        n.groups += " " + std::to_string(g);
    }
    return n;
}

// Builds the text that ids() would print for these ids; groups must already start with " groups".
std::string expectIds(uid_t r, uid_t e, uid_t s, gid_t rg, gid_t eg, gid_t sg, const std::string &groups)
{
    return "uid " + std::to_string(r) + " " + std::to_string(e) + " " + std::to_string(s) + " gid " +
           std::to_string(rg) + " " + std::to_string(eg) + " " + std::to_string(sg) + groups;
}

class CredentialSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the credential switch needs root";
        }
        user = nobody();
        if (user.uid == 0) {
            GTEST_SKIP() << "no user nobody in this machine's user database";
        }
    }
    Nobody user;
};

TEST_F(CredentialSwitch, PermanentByNameLeavesNoWayBackToRoot)
{
    // reportFromChild runs the lambda in a forked child and returns its text, so the switch never
    // touches the test process's ids.
    std::string report = reportFromChild([] {
        // false asks for the permanent switch: real, effective and saved uid and gid all become
        // nobody's, with nobody's groups.
        if (!ResetCredentialsByNameImpl("nobody", false)) {
            return std::string("refused");
        }
        std::string text = ids();
        // Going back to uid 0 must fail once no id is root.
        text += setresuid(0, 0, 0) == 0 ? " regained" : " locked-out";
        // The guarded form cannot regain root either, so it refuses.
        text += ResetCredentialsByName("root", false) ? " switched" : " refused";
        return text;
    });
    EXPECT_EQ(report, expectIds(user.uid, user.uid, user.uid, user.gid, user.gid, user.gid, user.groups) +
                          " locked-out refused");
}

TEST_F(CredentialSwitch, EffectiveOnlyKeepsRootToComeBackTo)
{
    std::string report = reportFromChild([] {
        // true asks for an effective-only switch, which leaves real and saved uid and gid at 0, so
        // root can be taken back.
        if (!ResetCredentialsByNameImplStr(std::string("nobody"), true)) {
            return std::string("refused");
        }
        std::string text = ids();
        // The guarded form regains root first, then switches for good.
        text += ResetCredentialsByNameStr(std::string("nobody"), false) ? " | " + ids() : " | refused";
        return text;
    });
    EXPECT_EQ(report, expectIds(0, user.uid, 0, 0, user.gid, 0, user.groups) + " | " +
                          expectIds(user.uid, user.uid, user.uid, user.gid, user.gid, user.gid, user.groups));
}

TEST_F(CredentialSwitch, ByEntryAndRefusals)
{
    std::string report = reportFromChild([] {
        std::string text;
        // Each refusal prints 0: an unknown user, a null name, a null passwd entry, a null path
        // and a missing file.
        text += ResetCredentialsByNameImpl("no-such-user-here", false) ? "1" : "0";
        text += ResetCredentialsByNameImpl(nullptr, false) ? "1" : "0";
        text += ResetCredentialsImpl(false, nullptr) ? "1" : "0";
        text += ResetCredentialsByExecutableImpl(nullptr, true) ? "1" : "0";
        text += ResetCredentialsByExecutableImpl("/no/such/file", true) ? "1" : "0";
        // After the refusals the ids must equal the parent's own, which the child inherited.
        text += " " + ids();
        struct passwd *pw = getpwnam("nobody");
        text += ResetCredentials(true, pw) ? " | " + ids() : " | refused";
        return text;
    });
    EXPECT_EQ(report, "00000 " + ids() + " | " + expectIds(0, user.uid, 0, 0, user.gid, 0, user.groups));
}

TEST_F(CredentialSwitch, SetEffectiveIdsMovesOnlyTheEffectiveIds)
{
    std::string report = reportFromChild([] {
        // Setting the ids that are already in force must succeed.
        std::string text = SetEffectiveIds(geteuid(), getegid()) ? "same " : "failed ";
        // Unprivileged with an effective-only switch: real and saved root
        // let it come back.
        if (!SetEffectiveIds(65534, 65534)) {
            return text + "no-switch";
        }
        text += geteuid() == 65534 && getegid() == 65534 ? "switched " : "wrong ";
        // Returning to 0 works because the real and saved ids are still root.
        text += SetEffectiveIds(0, 0) && geteuid() == 0 && getegid() == 0 ? "back" : "stuck";
        return text;
    });
    EXPECT_EQ(report, "same switched back");
}

TEST(CredentialSwitchGroup, OnlyGroupOneIsEffectiveOnly)
{
    // In every asserted case the second argument alone decides: 1 gives an effective-only switch,
    // while 0 or 100 does not.
    EXPECT_TRUE(IsEffectiveSwitchGroup(0, 1));
    EXPECT_TRUE(IsEffectiveSwitchGroup(1000, 1));
    EXPECT_FALSE(IsEffectiveSwitchGroup(1, 0));
    EXPECT_FALSE(IsEffectiveSwitchGroup(0, 100));
}

// Files for the executable forms: owned by nobody with group 1 (an
// effective-only switch), owned by nobody with nobody's group, and a
// root-owned symbolic link to the first.
class ExecutableOwner : public CredentialSwitch {
protected:
    void SetUp() override
    {
        CredentialSwitch::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_FALSE(dir.path().empty());
        // Mode 0755 lets the scripts be reached after switching to nobody.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        // Exits 0 only when real, effective and saved uid are all nobody's.
        std::string script = "#!/bin/sh\nset -- $(grep '^Uid:' /proc/self/status)\n"
                             "echo \"$2 $3 $4\"\n[ \"$2 $3 $4\" = \"" +
                             std::to_string(user.uid) + " " + std::to_string(user.uid) + " " +
                             std::to_string(user.uid) + "\" ]\n";
        // group1 and own hold the same script and differ only in their group; the symbolic link is
        // made by this root process, so root owns it.
        for (const char *name : {"group1", "own"}) {
            testutil::spit(dir / name, script);
            ASSERT_EQ(chmod((dir / name).c_str(), 0755), 0);
        }
        ASSERT_EQ(chown((dir / "group1").c_str(), user.uid, 1), 0);
        ASSERT_EQ(chown((dir / "own").c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(symlink((dir / "group1").c_str(), (dir / "link").c_str()), 0);
        // stranger belongs to a uid that the user database must not know, so any lookup of its
        // owner fails.
        testutil::spit(dir / "stranger", script);
        ASSERT_EQ(chmod((dir / "stranger").c_str(), 0755), 0);
        ASSERT_EQ(chown((dir / "stranger").c_str(), 54321, 54321), 0);
        ASSERT_EQ(getpwuid(54321), nullptr) << "uid 54321 is in use on this machine";
    }
    testutil::TempDir dir;
};

TEST_F(ExecutableOwner, FileGroupChoosesTheModeAndTheDatabaseTheGroup)
{
    struct Case {
        std::string path;
        bool follow;
        std::string expected;
    } cases[] = {
        {dir / "group1", true, expectIds(0, user.uid, 0, 0, user.gid, 0, user.groups)},
        {dir / "link", true, expectIds(0, user.uid, 0, 0, user.gid, 0, user.groups)},
        {dir / "own", true, expectIds(user.uid, user.uid, user.uid, user.gid, user.gid, user.gid, user.groups)},
        // lstat: the link itself belongs to root.
        {dir / "link", false, expectIds(0, 0, 0, 0, 0, 0, " groups 0")},
        {dir / "stranger", true, "refused"},
    };
    // With follow true the target's owner and group count, so link acts like group1; with follow
    // false the root-owned link itself decides, giving root with only group 0.
    for (const Case &c : cases) {
        std::string report = reportFromChild([&] {
            return ResetCredentialsByExecutableImplStr(c.path, c.follow) ? ids() : std::string("refused");
        });
        EXPECT_EQ(report, c.expected) << c.path << " follow=" << c.follow;
    }
    // The guarded form on own gives the same permanent switch as the plain one.
    std::string guarded = reportFromChild([&] {
        return ResetCredentialsByExecutableStr(dir / "own", true) ? ids() : std::string("refused");
    });
    EXPECT_EQ(guarded, expectIds(user.uid, user.uid, user.uid, user.gid, user.gid, user.gid, user.groups));
}

// A program started as its file's owner runs with real, effective and saved
// ids of the owner even where the file's group would ask for an
// effective-only switch, so it cannot make itself root again.
TEST_F(ExecutableOwner, ProgramsStartedAsTheOwnerCannotRegainRoot)
{
    for (const char *name : {"group1", "own", "link"}) {
        std::string path = dir / name;
        // The 0 expected here means the script's own check passed: it saw all three uids as
        // nobody's.
        EXPECT_EQ(QARNCExecl(path.c_str(), ExecAsFileOwner | ForkStdioNull, static_cast<char *>(nullptr)), 0) << name;

        // The popen form runs the same program, whose first output line holds the three uid fields
        // it read.
        FILE *fp = QARNCPopen(path.c_str(), "rp", static_cast<char *>(nullptr));
        ASSERT_NE(fp, nullptr);
        char line[128] = "";
        ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
        std::string u = std::to_string(user.uid);
        EXPECT_EQ(std::string(line), u + " " + u + " " + u + "\n") << name;
        int status = QARNCPclose(fp);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    }
    // Without the flag the program runs as root.
    EXPECT_EQ(QARNCExecl((dir / "group1").c_str(), ForkStdioNull, static_cast<char *>(nullptr)), 1);
    // An owner without a user database entry: no exec at all.
    std::string stranger = dir / "stranger";
    // The two forms report this differently: 255 from QARNCExecl, and exit status 127 from the
    // popen child.
    EXPECT_EQ(QARNCExecl(stranger.c_str(), ExecAsFileOwner | ForkStdioNull, static_cast<char *>(nullptr)), 255);
    FILE *fp = QARNCPopen(stranger.c_str(), "rp", static_cast<char *>(nullptr));
    ASSERT_NE(fp, nullptr);
    int status = QARNCPclose(fp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

// The switch reports its refusals to the authentication facility.  Run in
// the sandbox with a user database of its own, whose syslog is captured.
TEST(CredentialSwitchLog, RefusalsGoToTheAuthFacility)
{
    sandbox::Appliance appliance;
    // The appliance's own passwd and group files fix the lookups: ghost and uid 4242 are absent,
    // and nobody is 65534.
    appliance.writeFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
    appliance.writeFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                       "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    appliance.writeFile("/etc/group", "root:x:0:\ndaemon:x:1:\nnogroup:x:65534:\n");
    appliance.writeFile("/tmp/stranger", "#!/bin/sh\n", 0755);
    ASSERT_EQ(chown(appliance.host("/tmp/stranger").c_str(), 4242, 4242), 0);
    sandbox::RunResult r = appliance.runFunction([] {
        // wrong counts every call that succeeds where a refusal is expected, so the run's status
        // must be 0; 100 means the permanent switch itself failed.
        int wrong = 0;
        wrong += ResetCredentialsByNameImpl("ghost", false);
        wrong += ResetCredentialsByExecutableImpl("/no/such", true);
        wrong += ResetCredentialsByExecutableImpl("/tmp/stranger", true);
        wrong += ResetCredentialsByExecutableImpl(nullptr, false);
        wrong += InitGroupsOf(nullptr, 5);
        if (!ResetCredentialsByNameImpl("nobody", false)) {
            return 100;
        }
        // After the permanent switch the process is no longer root, so initgroups fails with
        // Operation not permitted and the guarded forms refuse to regain root.
        wrong += InitGroupsOf("nobody", 65534);
        struct passwd *pw = getpwnam("root");
        wrong += ResetCredentials(false, pw);
        wrong += ResetCredentialsByName("root", false);
        wrong += ResetCredentialsByExecutable("/tmp/stranger", true);
        return wrong;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The messages must come in exactly this order, one for each of the nine refused calls above.
    std::vector<std::string> expected = {
        "ERROR: getpwnam(ghost) [Name not found]",
        "ERROR: stat(/no/such) [No such file or directory]",
        "ERROR: getpwuid(4242) [UID not found]",
        "ERROR: path shall NOT be NULL",
        "ERROR: initgroups((null), 5) [Invalid argument]",
        "ERROR: initgroups(nobody, 65534) [Operation not permitted]",
        "ERROR: You shall not pass by ResetCredentials!",
        "ERROR: You shall not pass by ResetCredentialsByName!",
        "ERROR: You shall not pass by ResetCredentialsByExecutable!",
    };
    EXPECT_EQ(r.syslog, expected);
    for (const std::string &raw : r.syslogRaw) {
        // Each raw line must start with the syslog priority for facility auth and level err: <35>,
        // since LOG_AUTH is 32 and LOG_ERR is 3.
        EXPECT_EQ(raw.rfind("<" + std::to_string(LOG_AUTH | LOG_ERR) + ">", 0), 0u) << raw;
    }
}

}  // namespace
