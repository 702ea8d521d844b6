/*
 * Looks up one key of the disk status debug override for a disk, using the disk's serial number as
 * the section name. When the model does not support the override the result is 0 and nothing else
 * is done. Otherwise the firmware and serial are read through SmartFirmAndSerialRead, the marker
 * file is checked, and the key's value is copied into buf.
 */
#include "disk_status_debug.h"
#include "smartctl/smartctl.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_hash.h"
#include "qarnc_section.h"

#include <cstdio>

namespace {

constexpr const char *kDebugFile = "/tmp/.disk_status_debug";

}  // namespace

int VELMDiskStatusDebugGet(const char *disk, const char *key, char *buf, int size)
{
    if (disk == nullptr || key == nullptr || buf == nullptr || size <= 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (!QARNCSupportDiskStatusDebug()) {
        return 0;
    }
    // The hash is freed at the single exit below, so each branch sets result instead of returning.
    SzHash *hash = QARNCSzHashAlloc(1024);
    if (hash == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    int result = -1;
    char fw[32];
    char serial[32];
    if (SmartFirmAndSerialRead(disk, fw, sizeof(fw), serial, sizeof(serial)) != 0) {
        QARNC_ERR(VelmErrOperationFailed);
    } else if (QARNCFileIsTrustedMarker(kDebugFile) != 1) {
        // Anyone can write /tmp: a file planted by another user could fake a
        // disk's health, so only a root-owned regular file is read.
        QARNC_ERR(VelmErrOpenFailed);
    } else {
        int items = QARNCFileGetSection(kDebugFile, serial, &hash);
        // An empty section gives 0, while a negative count from the section reader leaves result
        // at -1.
        if (items == 0) {
            result = 0;
        } else if (items > 0) {
            const char *value = QARNCSzHashGetValue(hash, key);
            if (value == nullptr) {
                result = 0;
            } else {
                // A value longer than size - 1 characters is cut.
                snprintf(buf, static_cast<size_t>(size), "%s", value);
                result = 1;
            }
        }
    }
    QARNCSzHashFree(hash);
    return result;
}
