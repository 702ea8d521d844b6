/*
 * Looks up a user by name with getpwnam_r and applies that entry through ResetCredentialsImpl,
 * which changes only the effective ids when keepSaved is set.
 */
#include "qarnc_credential.h"
#include "credential_internal.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

bool ResetCredentialsByNameImpl(const char *name, bool keepSaved)
{
    char text[qarnc_cred::kErrorTextSize];
    if (name == nullptr) {
        qarnc_cred::authError("ERROR: name shall NOT be NULL");
        return false;
    }
    size_t size = 0;
    char *buf = qarnc_cred::allocLookupBuffer(&size);
    if (buf == nullptr) {
        return false;
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    int rc = getpwnam_r(name, &pw, buf, size, &found);
    if (found == nullptr) {
        qarnc_cred::authError("ERROR: getpwnam(%s) [%s]", name,
                              rc == 0 ? "Name not found" : qarnc_cred::errorText(rc, text));
        free(buf);
        return false;
    }
    // pw's strings point into buf, so buf is freed only after the switch.
    bool ok = ResetCredentialsImpl(keepSaved, &pw);
    free(buf);
    return ok;
}
