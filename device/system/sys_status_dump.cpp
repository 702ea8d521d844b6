#include "sys_status_dump.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <syslog.h>

int VELMSysStatusDump()
{
    static const char kTool[] = "/usr/velm/sbin/velm_system_dump";
    // What the tool finds and whether it succeeds is its own business: only
    // a tool that could not be run to its end is a failure.
    int rc = QARNCExecl(kTool, ExecDefaultFlags, "DState", static_cast<const char *>(nullptr));
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "QARNCExecl(%s) failed", kTool);
        return rc;
    }
    return 0;
}
