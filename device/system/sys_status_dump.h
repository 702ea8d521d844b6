// System status dump of the device library.  The sources of the library and of
// the installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// Runs the system's dump tool ("/usr/velm/sbin/velm_system_dump DState") and
// waits for it: 0 whatever its exit status, or the runner's negative result
// when it could not be started, waited for, or was killed.
int VELMSysStatusDump();
