#include "disk_status_debug.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"

#include <cstdlib>

namespace {

// The registry of running secure erases: disk path = pid of the eraser.
constexpr const char *kRegistry = "/tmp/diskerasingpid";
// No pid is ever larger (the kernel's limit on 64-bit systems).
constexpr long kPidLimit = 4194304;

// The pid a registry value names: the whole text a decimal number from 1 to
// the largest pid, else 0 (a bigger number would wrap onto another pid).
pid_t EraserPid(const char *text)
{
    if (*text == '\0') {
        return 0;
    }
    long value = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
        value = value * 10 + (*p - '0');
        if (value > kPidLimit) {
            return 0;
        }
    }
    return static_cast<pid_t>(value);
}

}  // namespace

int VELMDiskIsSecureErasing(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    // Anyone can write /tmp: only a root-owned file marks disks as erased.
    if (QARNCFileIsTrustedMarker(kRegistry) != 1) {
        return 0;
    }
    char value[1024];
    if (QARNCFileGetKeyValue(kRegistry, disk, value, sizeof(value), 0) <= 0) {
        return 0;
    }
    pid_t pid = EraserPid(value);
    if (pid <= 0) {
        return 0;
    }
    return QARNCProcIsPidAlive(pid) == 1 ? 1 : 0;
}
