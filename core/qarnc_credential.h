// The credential switch of the core library.  The sources of the libraries that
// implement or use the topic include it; qarnc.h, with every topic, is for the
// tests and the fuzz harnesses.
#pragma once

#include <sys/types.h>

// ---------------------------------------------------------------------------
// Credential switch
// ---------------------------------------------------------------------------

// Switching a root process to the identity of a user: supplementary groups,
// then group and user ids.  Permanent (keepSaved false: real, effective and
// saved ids) or effective-only (keepSaved true: root can be regained).
// Failures are logged at LOG_AUTH|LOG_ERR; the error record is not used.

struct passwd;

bool InitGroupsOf(const char *name, gid_t gid);
bool SetEffectiveIds(uid_t uid, gid_t gid);
bool IsEffectiveSwitchGroup(uid_t uid, gid_t gid);
bool ResetCredentialsImpl(bool keepSaved, const struct passwd *entry);
bool ResetCredentialsByNameImpl(const char *name, bool keepSaved);
// Switches to the owner of the file at path (stat when follow, else lstat),
// with the owner's primary group from the user database.
bool ResetCredentialsByExecutableImpl(const char *path, bool follow);
// The guarded forms first regain effective root and refuse when they cannot.
bool ResetCredentials(bool keepSaved, const struct passwd *entry);
bool ResetCredentialsByName(const char *name, bool keepSaved);
bool ResetCredentialsByExecutable(const char *path, bool follow);

// The standard-string forms of the name and executable switches are
// declared in reset_credentials_str.h.

// (end: Credential switch)
