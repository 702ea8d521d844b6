/*
 * Shared disk helpers: building and reading /sys/block entries, testing a disk's SCSI host driver
 * by globbing its proc_name files, naming the unit that holds a disk, and picking one field out of
 * a line of hex numbers. The single-disk query files call these with their own driver names or
 * unit-name callbacks.
 */
#include "disk_internal.h"

#include "disk_info.h"
#include "qarnc_err.h"
#include "qarnc_key_value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <syslog.h>

namespace velm_disk {

void SysBlockPath(const char *disk, const char *entry, char *path, size_t size)
{
    // Only the last path component is used, so "/dev/sata1" and "sata1" give the same
    // /sys/block/sata1 entry; snprintf cuts a path longer than size.
    const char *slash = strrchr(disk, '/');
    const char *name = slash != nullptr ? slash + 1 : disk;
    snprintf(path, size, "/sys/block/%s/%s", name, entry);
}

int SysBlockLineRead(const char *disk, const char *entry, char *buf, int size, char *path, size_t pathSize)
{
    SysBlockPath(disk, entry, path, pathSize);
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return kSysBlockNoEntry;
    }
    // Because buf is cleared first, it holds an empty string when no line can be read.
    memset(buf, 0, static_cast<size_t>(size));
    char *line = fgets(buf, size, fp);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (line == nullptr) {
        return kSysBlockNoLine;
    }
    // Only the first newline is cut; a line longer than size - 1 bytes has none and comes back cut
    // short.
    char *newline = strchr(buf, '\n');
    if (newline != nullptr) {
        *newline = '\0';
    }
    return 0;
}

int HostDriverIs(const char *disk, const char *driver)
{
    if (disk == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameter");
        return -1;
    }
    char pattern[128];
    // From the disk's device node the pattern climbs two levels to its SCSI host, whose proc_name
    // holds the host driver's name.
    SysBlockPath(disk, "device/../../scsi_host/host*/proc_name", pattern, sizeof(pattern));
    glob_t found;
    memset(&found, 0, sizeof(found));
    // glob also returns nonzero when nothing matches, so a disk with no SCSI host entry gives -1,
    // not 0.
    if (glob(pattern, 0, nullptr, &found) != 0) {
        QARNC_LOG(LOG_ERR, "Can't get sata chip name from pattern %s", pattern);
        globfree(&found);
        return -1;
    }
    char expected[32];
    // fgets keeps the newline, so the expected text carries one too and the comparison is exact,
    // not a prefix match.
    snprintf(expected, sizeof(expected), "%s\n", driver);
    int result = 0;
    // The loop stops at the first matching host; an unreadable file is logged and skipped, so if
    // every file is unreadable the result is 0.
    for (size_t i = 0; i < found.gl_pathc && result == 0; ++i) {
        FILE *fp = fopen(found.gl_pathv[i], "re");
        if (fp == nullptr) {
            QARNC_LOG(LOG_ERR, "can't open %s", found.gl_pathv[i]);
            continue;
        }
        char line[16];
        if (fgets(line, sizeof(line), fp) != nullptr && strcmp(line, expected) == 0) {
            result = 1;
        }
        fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    }
    globfree(&found);
    return result;
}

int LocateHost(const char *disk, char *buf, int size, int wantHost,
               int (*unitName)(const char *disk, char *buf, int size))
{
    if (disk == nullptr || buf == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "Bad parameter");
        return -1;
    }
    DiskLocation loc;
    if (VELMDiskPathLocationGet(disk, &loc) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to parse disk path");
        return -1;
    }
    // A disk in an expansion unit is named by unitName whatever wantHost says. If unitName fails,
    // a fallback such as "Enclosure-2" for container index 2 is written, and 0 is still returned.
    if (loc.container == DiskContainerEBox) {
        if (unitName(disk, buf, size) < 0) {
            snprintf(buf, static_cast<size_t>(size), "%s-%d", "Enclosure", loc.containerIndex);
            QARNC_LOG(LOG_ERR, "Failed to get ebox name of disk: %s", disk);
        }
        return 0;
    }
    // For a disk in the host itself, wantHost 0 returns success with buf untouched.
    if (wantHost == 0) {
        return 0;
    }
    const char *file = "/etc.defaults/velminfo.conf";
    // The host model comes from the upnpmodelname key of the defaults file; a missing or empty
    // value gives -1.
    if (QARNCFileGetKeyValue(file, "upnpmodelname", buf, size, 0) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to get value of %s in %s", "upnpmodelname", file);
        return -1;
    }
    return 0;
}

long HexField(const char *line, int index)
{
    const char *p = line;
    // Each pass parses one number starting where the last one ended, and strtol skips leading
    // blanks. For example, "00b8 1f 2a" with index 2 gives 0x2a (42), while index 3 reaches the
    // end, where strtol consumes nothing, and gives -1.
    for (int i = 0;; i++) {
        char *end;
        long value = strtol(p, &end, 16);
        if (end == p) {
            return -1;
        }
        if (i == index) {
            return value;
        }
        p = end;
    }
}

}  // namespace velm_disk
