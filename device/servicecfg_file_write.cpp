/*
 * Writes a JSON object to a path as pretty-printed text. writeAll pushes the text through short
 * and interrupted writes. VELMServiceCfgFileWrite creates the parent directory and a uniquely
 * named temporary file next to the target. It then writes, syncs, sets mode 0644, closes and
 * renames that file, keeping one error code from the first step that failed.
 */
#include "fs.h"
#include "servicecfg.h"
#include "servicecfg_internal.h"
#include "qarnc_fd.h"
#include "qarnc_scope.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loops until all len bytes are written: a short write moves text forward, EINTR retries, and any
// other zero or negative return gives false.
bool writeAll(int fd, const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The new content goes to a temporary file beside the old one, is synced and
// given its mode, and only then replaces the old file: a failure at any step
// leaves the old file as it was and no temporary behind.
int VELMServiceCfgFileWrite(const char *path, json_object *obj)
{
    if (path == nullptr) {
        SERVICECFG_BAD_ARGUMENT("((void *)0) != szPath");
        return -1;
    }
    if (obj == nullptr) {
        SERVICECFG_BAD_ARGUMENT("NULL != pObj");
        return -1;
    }
    std::string dir(path);
    size_t slash = dir.rfind('/');
    // A path with no slash, or one that ends in a slash, has no file name to place a temporary
    // beside, e.g. "x.cfg" or "/etc/".
    if (slash == std::string::npos || slash + 1 == dir.size()) {
        QARNC_LOG(LOG_ERR, "faild to get dir path [%s]", path);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // For a file directly under the root, such as "/x.cfg", slash is 0; keeping one byte leaves
    // "/" instead of an empty directory name.
    dir.resize(slash == 0 ? 1 : slash);
    if (VELMFSMkdirP(dir.c_str(), nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        QARNC_LOG(LOG_ERR, "VELMFSMkdirP(%s) failed." QARNC_ERR_FMT " (%m)", dir.c_str(), QARNC_ERR_ARGS);
        return -1;
    }
    // mkstemp overwrites the six X's in place, so temp then holds the real name used by the write,
    // the rename and the unlink.
    std::string temp = std::string(path) + ".XXXXXX";
    QARNCFd fd(mkstemp(temp.data()));
    if (!fd) {
        QARNC_LOG(LOG_ERR, "Failed to create a temporary file for [%s]: %m", path);
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    size_t len = 0;
    const char *text = json_object_to_json_string_length(obj, JSON_C_TO_STRING_PRETTY, &len);
    int code = VelmErrNone;
    if (text == nullptr || !writeAll(fd.get(), text, len) || fsync(fd.get()) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to write [%s]: %m", temp.c_str());
        code = VelmErrWriteFailed;
    } else if (fchmod(fd.get(), 0644) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to chmod [%s]. errno=%m", temp.c_str());
        code = VelmErrWriteFailed;
    }
    // Close is checked because a delayed write error can appear there; it sets the code only when
    // nothing earlier failed, so the first cause is the one reported.
    if (fd.close() != 0 && code == VelmErrNone) {
        QARNC_LOG(LOG_ERR, "Failed to write [%s]: %m", temp.c_str());
        code = VelmErrWriteFailed;
    }
    // Reached only when every earlier step succeeded; a rename within one directory puts the new
    // file in place in one step.
    if (code == VelmErrNone && rename(temp.c_str(), path) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to rename [%s] to [%s]: %m", temp.c_str(), path);
        code = VelmErrRenameFailed;
    }
    if (code != VelmErrNone) {
        {
            QARNCErrnoKeep keep;
            unlink(temp.c_str());
        }
        QARNC_ERR(code);
        return -1;
    }
    return 0;
}
