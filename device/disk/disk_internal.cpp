#include "disk_internal.h"

#include "velm.h"

#include <cstdio>
#include <cstring>
#include <glob.h>
#include <syslog.h>

namespace velm_disk {

int HostDriverIs(const char *disk, const char *driver)
{
    if (disk == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    const char *slash = strrchr(disk, '/');
    const char *name = slash != nullptr ? slash + 1 : disk;
    char pattern[128];
    snprintf(pattern, sizeof(pattern), "/sys/block/%s/device/../../scsi_host/host*/proc_name", name);
    glob_t found;
    memset(&found, 0, sizeof(found));
    if (glob(pattern, 0, nullptr, &found) != 0) {
        syslog(LOG_ERR, "%s:%d Can't get sata chip name from pattern %s", __FILE_NAME__, __LINE__, pattern);
        globfree(&found);
        return -1;
    }
    char expected[32];
    snprintf(expected, sizeof(expected), "%s\n", driver);
    int result = 0;
    for (size_t i = 0; i < found.gl_pathc && result == 0; ++i) {
        FILE *fp = fopen(found.gl_pathv[i], "re");
        if (fp == nullptr) {
            syslog(LOG_ERR, "%s:%d can't open %s", __FILE_NAME__, __LINE__, found.gl_pathv[i]);
            continue;
        }
        char line[16];
        if (fgets(line, sizeof(line), fp) != nullptr && strcmp(line, expected) == 0) {
            result = 1;
        }
        fclose(fp);
    }
    globfree(&found);
    return result;
}

int LocateHost(const char *disk, char *buf, int size, int wantHost,
               int (*unitName)(const char *disk, char *buf, int size))
{
    if (disk == nullptr || buf == nullptr || size <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    DiskLocation loc;
    if (VELMDiskPathLocationGet(disk, &loc) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to parse disk path", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (loc.container == DiskContainerEBox) {
        if (unitName(disk, buf, size) < 0) {
            snprintf(buf, static_cast<size_t>(size), "%s-%d", "Enclosure", loc.containerIndex);
            syslog(LOG_ERR, "%s:%d Failed to get ebox name of disk: %s", __FILE_NAME__, __LINE__, disk);
        }
        return 0;
    }
    if (wantHost == 0) {
        return 0;
    }
    const char *file = "/etc.defaults/velminfo.conf";
    if (QARNCFileGetKeyValue(file, "upnpmodelname", buf, size, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get value of %s in %s", __FILE_NAME__, __LINE__, "upnpmodelname", file);
        return -1;
    }
    return 0;
}

}  // namespace velm_disk
