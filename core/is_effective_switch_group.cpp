#include "qarnc_credential.h"

// Executables of group 1 run with an effective-only switch.
bool IsEffectiveSwitchGroup(uid_t uid, gid_t gid)
{
    (void)uid;
    return gid == 1;
}
