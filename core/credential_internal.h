// Private helpers of the credential switch.
#pragma once

#include <sys/types.h>

namespace qarnc_cred {

// Failures of the credential switch go to the authentication facility.
void authError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The C library's text for err, in a buffer of the size the switch uses.
constexpr size_t kErrorTextSize = 8192;
const char *errorText(int err, char *buf);

// A buffer for the reentrant user database lookups (the size sysconf
// reports, else 16384 bytes); NULL after logging when it cannot be had.
char *allocLookupBuffer(size_t *size);

// Switches to the owner of the file at path with the owner's primary group.
// forcePermanent: always change real, effective and saved ids, whatever the
// file's group says; used when a program is exec'd right after the switch,
// since a program left with real uid 0 could make itself root again.
bool switchToExecutableOwner(const char *path, bool follow, bool forcePermanent);

}  // namespace qarnc_cred
