// The post-update hook.  Until its own work joins this build, its row holds a
// stand-in that says so and fails.
#include "updt.h"

#include <syslog.h>

int RollbackXQCUpgradePrepare()
{
    syslog(LOG_ERR, "%s:%d %s is not available in this build", __FILE_NAME__, __LINE__,
           "RollbackXQCUpgradePrepare");
    return 99;
}
