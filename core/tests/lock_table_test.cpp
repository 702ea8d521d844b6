// The lock table itself; taking the locks needs the lock directory of the
// appliance and is tested in the sandbox.
#include "qarnc.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/file.h>
#include <thread>

namespace {

// Other processes of the appliance open the same files, so the names (with
// their misspellings) and the order in which locks are taken are fixed.
TEST(FileLockTable, NamesBitsAndOrder)
{
    const struct {
        uint32_t bit;
        const char *name;
    } expected[] = {
        {0x800, "lock_velminfo"},       {0x10, "lock_pw"},
        {0x20, "lock_gr"},              {0x80, "lock_rc"},
        {0x100, "lock_host"},           {0x40, "lock_smb"},
        {0x200, "lock_exports"},        {0x400, "lock_nw"},
        {0x1000, "lock_apple"},         {0x2000, "lock_snmp"},
        {0x4000, "lock_win"},           {0x8000, "lock_tapebkp"},
        {0x10000, "lock_connect"},      {0x20000, "lock_usbidmap"},
        {0x40000, "lock_duseruid"},     {0x80000, "lock_dusergid"},
        {0x100000, "lock_fstab"},       {0x200000, "lock_hotswap"},
        {0x400000, "lock_space"},       {0x800000, "lock_ttys1"},
        {0x1000000, "lock_srvmgr"},     {0x2000000, "lock_velmmount"},
        {0x4000000, "lock_lunbkptask"}, {0x8000000, "lock_lunbkp_env"},
        {0x10000000, "lock_pkg"},       {0x20000000, "lock_ftp_currlog"},
        {0x40000000, "lock_sshd_refernce"}, {0x80000000, "lock_sftp_currlog"},
    };
    const FileLockTable *table = QARNCFileLockTableGet();
    ASSERT_NE(table, nullptr);
    uint32_t all = 0;
    for (int i = 0; i < FileLockCount; i++) {
        const FileLockSlot &slot = table->slot[i];
        EXPECT_EQ(slot.bit, expected[i].bit) << i;
        EXPECT_EQ(std::string(slot.path), std::string("/run/velmsdk/lock/") + expected[i].name) << i;
        EXPECT_EQ(slot.stream, nullptr);
        EXPECT_EQ(slot.refCount, 0);
        all |= slot.bit;
    }
    // Every bit above the operation names one lock.
    EXPECT_EQ(all, ~QARNC_FILE_LOCK_OP_MASK);
    EXPECT_EQ(table->slot[FileLockCount].bit, 0u);
    EXPECT_EQ(table->slot[FileLockCount].stream, nullptr);
    EXPECT_STREQ(table->slot[FileLockCount].path, "");
    EXPECT_EQ(LockHost | LOCK_SH | LOCK_NB, 0x105u);
}

TEST(FileLockTable, EveryThreadHasItsOwn)
{
    const FileLockTable *mine = QARNCFileLockTableGet();
    const FileLockTable *theirs = nullptr;
    std::thread([&] { theirs = QARNCFileLockTableGet(); }).join();
    EXPECT_NE(mine, theirs);
}

// Operations other than shared or exclusive (optionally non-blocking) are
// refused before any file is looked at.
TEST(FileLockTable, RefusesOperationsThatAreNoLock)
{
    for (uint32_t op : {0u, unsigned(LOCK_NB), unsigned(LOCK_UN), unsigned(LOCK_SH | LOCK_EX), unsigned(LOCK_UN | LOCK_SH)}) {
        QARNCErrSet(0, nullptr, 0);
        EXPECT_EQ(QARNCFileLock(LockPw | op, 0), -1) << op;
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter) << op;
    }
    // Nothing held: unlocking is a no-op.
    EXPECT_EQ(QARNCFileUnlock(0xFFFFFFF0u), 0);
    EXPECT_EQ(QARNCFileLockTableCloseAll(), 0);
}

}  // namespace
