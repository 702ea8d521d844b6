// The data volume of the run, held as a descriptor: what the program itself
// reads and writes in the volume's root (the backup folder, the staged
// files) is opened relative to it, never by a path that another user could
// redirect below the volume.
#include "updt.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gVolumeFd = -1;
char gVolumeOpened[sizeof(UpdaterSettings::volumePath)] = "";

}  // namespace

int UPDTVolumeDir()
{
    const char *path = gUpdaterSettings.volumePath;
    if (gVolumeFd >= 0 && strcmp(gVolumeOpened, path) == 0) {
        return gVolumeFd;
    }
    if (gVolumeFd >= 0) {
        close(gVolumeFd);
    }
    gVolumeFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    snprintf(gVolumeOpened, sizeof(gVolumeOpened), "%s", gVolumeFd >= 0 ? path : "");
    return gVolumeFd;
}
