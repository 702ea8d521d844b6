#include "conf_switch_internal.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

namespace qarnc_conf {

int defaultsValueIsOneOf(const char *key, int size, const char *const *accepted)
{
    char *value = static_cast<char *>(calloc(static_cast<size_t>(size), 1));
    if (value == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return 0;
    }
    int answer = 0;
    if (QARNCFileGetKeyValue(kDefaultsInfo, key, value, size, 0) > 0) {
        for (const char *const *a = accepted; *a != nullptr; ++a) {
            if (strcmp(value, *a) == 0) {
                answer = 1;
                break;
            }
        }
    }
    free(value);
    return answer;
}

int markedSwitch(const char *yesMarker, const char *noMarker, const char *file, const char *key)
{
    // Only markers that root left count; a file anyone else planted in /tmp
    // must not decide the switch for the whole system.
    if (QARNCFileIsTrustedMarker(yesMarker)) {
        return 1;
    }
    if (QARNCFileIsTrustedMarker(noMarker)) {
        return 0;
    }
    int answer = QARNCFileCheckKeyValue(file, key, "yes", 0) == 1 ? 1 : 0;
    const char *marker = answer ? yesMarker : noMarker;
    // What another user left at the name is moved aside, so that root's own
    // marker is there for the next call.
    if (QARNCFileClaimForRoot(marker, S_IFREG, 0) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to touch '%s'", marker);
    }
    return answer;
}

}  // namespace qarnc_conf
