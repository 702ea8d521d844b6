/*
 * Expands each glob pattern and appends to *out the file name of every match whose port type, from
 * VELMExternalDiskPortCheck, passes Wanted. With types null, every type but blocked passes;
 * otherwise only a listed type does. A pattern with no match is skipped. Any other glob failure,
 * or a failed push, returns -1 and keeps the names already appended.
 */
#include "external.h"
#include "qarnc_err.h"

#include <cstring>
#include <glob.h>
#include <syslog.h>

namespace {

bool Wanted(int type, const int *types, int count)
{
    if (types == nullptr) {
        return type != DiskPortBlocked;
    }
    for (int i = 0; i < count; ++i) {
        if (types[i] == type) {
            return true;
        }
    }
    return false;
}

}  // namespace

int VELMDiskPathGlobAndPortCheck(const SzList *patterns, const int *types, int count, SzList **out)
{
    // A type list needs a count of 1 or more, and no list needs a count of 0: types null with
    // count 3 is refused. *out must already exist.
    bool typesAgree = types != nullptr ? count > 0 : count == 0;
    if (!typesAgree || out == nullptr || *out == nullptr || patterns == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameter");
        return -1;
    }
    for (int i = 0; i < patterns->nItem; ++i) {
        const char *pattern = QARNCSzListGet(patterns, i);
        if (pattern == nullptr) {
            continue;
        }
        glob_t found;
        memset(&found, 0, sizeof(found));
        int rc = glob(pattern, 0, nullptr, &found);
        if (rc == GLOB_NOMATCH) {
            globfree(&found);
            continue;
        }
        if (rc == GLOB_NOSPACE) {
            QARNC_LOG(LOG_ERR, "out of memory to alloc glob function when looking for:%s", pattern);
            globfree(&found);
            return -1;
        }
        if (rc == GLOB_ABORTED) {
            QARNC_LOG(LOG_ERR, "read error :%s", pattern);
            globfree(&found);
            return -1;
        }
        if (rc != 0) {
            globfree(&found);
            return -1;
        }
        for (size_t j = 0; j < found.gl_pathc; ++j) {
            const char *path = found.gl_pathv[j];
            const char *slash = strrchr(path, '/');
            // Only the last path component is kept: "/sys/block/sata3" gives "sata3".
            const char *name = slash != nullptr ? slash + 1 : path;
            if (Wanted(VELMExternalDiskPortCheck(name), types, count) && QARNCSzListPush(out, name) < 0) {
                globfree(&found);
                return -1;
            }
        }
        globfree(&found);
    }
    return 0;
}
