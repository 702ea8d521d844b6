#include "fs.h"
#include "fs_internal.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <mntent.h>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

// One line of the mount table, as far as the filter looks at it.
struct MountLine {
    std::string dir;
    std::string options;
};

bool passes(const FSPathFilter *filter, const MountLine &line)
{
    if (filter == nullptr) {
        return true;
    }
    if (filter->prefix != nullptr && strncmp(line.dir.c_str(), filter->prefix, strlen(filter->prefix)) != 0) {
        return false;
    }
    if (filter->accessMask == 0) {
        return true;
    }
    const char *options = line.options.c_str();
    return (strncmp(options, "ro", 2) == 0 && (filter->accessMask & FSAccessReadOnly)) ||
           (strncmp(options, "rw", 2) == 0 && (filter->accessMask & FSAccessReadWrite));
}

}  // namespace

int FSPathEnumFrom(const char *tablePath, const FSPathFilter *filter, SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_DEBUG, "bad parameter");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    FILE *table = setmntent(tablePath, "r");
    if (table == nullptr) {
        QARNC_LOG(LOG_DEBUG, "Failed to open %s, errno=%m", tablePath);
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    std::vector<MountLine> lines;
    struct mntent entry;
    char text[4096];
    while (getmntent_r(table, &entry, text, sizeof(text)) != nullptr) {
        if (strcmp(entry.mnt_type, "aufs") != 0) {
            lines.push_back({entry.mnt_dir, entry.mnt_opts});
        }
    }
    endmntent(table);
    // A directory mounted on more than once is one mount point, and what it
    // shows is its last mount: earlier lines of it are passed over.
    for (size_t i = 0; i < lines.size(); ++i) {
        bool hidden = false;
        for (size_t j = i + 1; j < lines.size() && !hidden; ++j) {
            hidden = lines[j].dir == lines[i].dir;
        }
        if (!hidden && passes(filter, lines[i])) {
            QARNCSzListPush(list, lines[i].dir.c_str());
        }
    }
    return 0;
}

int VELMFSPathEnum(const FSPathFilter *filter, SzList **list)
{
    return FSPathEnumFrom(VELM_MOUNT_TABLE_PATH, filter, list);
}
