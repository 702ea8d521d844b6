/*
 * Helpers for the credential switch: failures are logged to syslog's authentication facility,
 * error text comes from the GNU strerror_r into a caller buffer, and the getpwuid_r buffer is
 * sized from sysconf. switchToExecutableOwner stats the path, looks up its owner, lets the file's
 * group choose between an effective-only and a permanent switch, and hands the passwd entry to
 * ResetCredentialsImpl, freeing the lookup buffer on every path.
 */
#include "qarnc_credential.h"
#include "credential_internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace qarnc_cred {

void authError(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(LOG_AUTH | LOG_ERR, format, ap);
    va_end(ap);
}

const char *errorText(int err, char *buf)
{
    return strerror_r(err, buf, kErrorTextSize);
}

char *allocLookupBuffer(size_t *size)
{
    long want = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (want <= 0) {
        // sysconf gives -1 when the limit is indeterminate, and 16384 bytes is then used.
        want = 16384;
    }
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(want)));
    if (buf == nullptr) {
        char text[kErrorTextSize];
        authError("ERROR: malloc(%ld) [%s]", want, errorText(errno, text));
        return nullptr;
    }
    *size = static_cast<size_t>(want);
    return buf;
}

bool switchToExecutableOwner(const char *path, bool follow, bool forcePermanent)
{
    char text[kErrorTextSize];
    if (path == nullptr) {
        authError("ERROR: path shall NOT be NULL");
        return false;
    }
    struct stat st;
    // follow decides whether a symlink at path is judged by its target's owner or by its own.
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
        authError("ERROR: stat(%s) [%s]", path, errorText(errno, text));
        return false;
    }
    size_t size = 0;
    char *buf = allocLookupBuffer(&size);
    if (buf == nullptr) {
        return false;
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    int rc = getpwuid_r(st.st_uid, &pw, buf, size, &found);
    // found is tested, not rc: getpwuid_r returns 0 with found NULL when the uid has no entry.
    if (found == nullptr) {
        authError("ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
                  rc == 0 ? "UID not found" : errorText(rc, text));
        free(buf);
        return false;
    }
    // The user database gives the group, not the file; the file's group only
    // chooses between an effective-only and a permanent switch.
    bool keepSaved = forcePermanent ? false : IsEffectiveSwitchGroup(st.st_uid, st.st_gid);
    bool ok = ResetCredentialsImpl(keepSaved, &pw);
    free(buf);
    return ok;
}

}  // namespace qarnc_cred
