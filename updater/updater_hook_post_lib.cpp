// The post-update hook: the virtual machine cluster's upgrade preparation is
// undone.
#include "qarnc_err.h"
#include "updt_hook.h"
#include "updt_xqc.h"

#include <syslog.h>

int RollbackXQCUpgradePrepare()
{
    if (XQCIsRunning() == 0) {
        return 0;
    }
    int rc = XQCUpgradePrepareRollback();
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "Failed to rollback upgrade prepare, ret: %d", rc);
        return -1;
    }
    return 0;
}
