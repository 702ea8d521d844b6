// The root section of the device library (enter_critical_section and
// leave_critical_section).  velm.h includes it with every other topic.
#pragma once

#include <sys/types.h>

// The root section: the effective group and user ids raised to 0 around one
// privileged action (starting a tool, reading a root-only file) and put back
// at once.  Each change is logged to the authentication facility.  A section
// keeps the ids it found, so a nested section restores the outer ones.
struct CriticalSection {
    uid_t euid;
    gid_t egid;
};
// Remembers the effective ids in *section and raises them to 0.  errno is 0
// when nothing failed, EPERM when an id could not be raised (the ERROR lines
// are logged and the caller goes on with the ids it has).
void ENTERCriticalSection(CriticalSection *section);
// Puts back the ids that ENTERCriticalSection found.  errno is 0, or EPERM
// when a step failed; the user id is restored even when the group id could
// not be.
void LEAVECriticalSection(const CriticalSection *section);
