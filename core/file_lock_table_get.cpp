#include "qarnc_err.h"
#include "qarnc_lock.h"
#include "file_lock_internal.h"

#include <cerrno>
#include <pthread.h>
#include <sys/file.h>
#include <syslog.h>

namespace {

#define LOCK_SLOT(name, bit) {nullptr, QARNC_FILE_LOCK_DIR "/" name, bit, 0, 0}

// Constant-initialised, so every thread starts with this table, no stream
// open and all counts 0.  Other processes of the appliance open the same
// files, so the names must stay exactly as they are.
thread_local FileLockTable gFileLockTable = {{
    LOCK_SLOT("lock_velminfo", LockVelminfo),
    LOCK_SLOT("lock_pw", LockPw),
    LOCK_SLOT("lock_gr", LockGr),
    LOCK_SLOT("lock_rc", LockRc),
    LOCK_SLOT("lock_host", LockHost),
    LOCK_SLOT("lock_smb", LockSmb),
    LOCK_SLOT("lock_exports", LockExports),
    LOCK_SLOT("lock_nw", LockNw),
    LOCK_SLOT("lock_apple", LockApple),
    LOCK_SLOT("lock_snmp", LockSnmp),
    LOCK_SLOT("lock_win", LockWin),
    LOCK_SLOT("lock_tapebkp", LockTapebkp),
    LOCK_SLOT("lock_connect", LockConnect),
    LOCK_SLOT("lock_usbidmap", LockUsbidmap),
    LOCK_SLOT("lock_duseruid", LockDuseruid),
    LOCK_SLOT("lock_dusergid", LockDusergid),
    LOCK_SLOT("lock_fstab", LockFstab),
    LOCK_SLOT("lock_hotswap", LockHotswap),
    LOCK_SLOT("lock_space", LockSpace),
    LOCK_SLOT("lock_ttys1", LockTtys1),
    LOCK_SLOT("lock_srvmgr", LockSrvmgr),
    LOCK_SLOT("lock_velmmount", LockVelmmount),
    LOCK_SLOT("lock_lunbkptask", LockLunbkptask),
    LOCK_SLOT("lock_lunbkp_env", LockLunbkpEnv),
    LOCK_SLOT("lock_pkg", LockPkg),
    LOCK_SLOT("lock_ftp_currlog", LockFtpCurrlog),
    LOCK_SLOT("lock_sshd_refernce", LockSshdRefernce),
    LOCK_SLOT("lock_sftp_currlog", LockSftpCurrlog),
    {nullptr, "", 0, 0, 0},
}};

#undef LOCK_SLOT

// In a forked child: close the forking thread's lock streams without
// unlocking.  flock locks belong to the open file description, which the
// parent still holds open, so the parent keeps its locks and the child
// holds none.
void forgetParentLocks()
{
    QARNCFileLockTableCloseAll();
    for (FileLockSlot *slot = gFileLockTable.slot; slot->bit != 0; ++slot) {
        slot->operation = 0;
    }
}

// Registered on the first look at a table, which every lock function
// takes through QARNCFileLockTableGet (and so does a runner, which closes
// the lock files in the child): a fork before it finds every table as it
// started, and a run that never locks (the help) does not pay for the
// registration at its start.
bool registerForkHandler()
{
    int rc = pthread_atfork(nullptr, nullptr, forgetParentLocks);
    if (rc != 0) {
        errno = rc;
        QARNC_LOG(LOG_ERR, "Failed to register fork handler (%m)");
    }
    return rc == 0;
}

}  // namespace

bool qarnc_lock::isLockOperation(int operation)
{
    int kind = operation & ~LOCK_NB;
    return (operation & ~static_cast<int>(QARNC_FILE_LOCK_OP_MASK)) == 0 && (kind == LOCK_SH || kind == LOCK_EX);
}

FileLockTable *QARNCFileLockTableGet()
{
    static const bool forkHandlerRegistered = registerForkHandler();
    (void)forkHandlerRegistered;
    return &gFileLockTable;
}
