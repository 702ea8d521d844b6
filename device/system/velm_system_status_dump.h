// System status dump of the device library.  Callers include velm.h, which
// includes every topic of the library.
#pragma once

// Runs the system's dump tool ("/usr/velm/sbin/velm_system_dump DState") and
// waits for it: 0 whatever its exit status, or the runner's negative result
// when it could not be started, waited for, or was killed.
int VELMSysStatusDump();
