// The pre-check's warnings, which tell the user what does not forbid the
// update (packages, room, an old Deskwork, disks wanting new firmware, the
// virtual machine cluster), the package size check, and the install of the
// patch's newer disk compatibility databases on the way.  The log lines
// name "updater_util.cpp", as the appliance's log readers know them.
#include "disk/disk_compatibility.h"
#include "disk/disk_info.h"
#include "drive_bundle/drive_bundle.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "qarnc_string.h"
#include "updt_analyze.h"
#include "updt_precheck.h"
#include "updt_settings.h"
#include "updt_wait.h"
#include "updt_warnings.h"
#include "updt_xqc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

struct PackageRow {
    const char *id;
    const char *name;
};

// Packages that cannot run on the new system, and packages it no longer
// carries; each list ends with an empty row.
constexpr PackageRow kIncompatiblePackages[] = {
    {"Tallyforge", "Tally Forge"},
    {"Mailharbor", "Mail Harbor"},
    {nullptr, nullptr},
};
constexpr PackageRow kNeverSupportedPackages[] = {
    {"Snapkeep", "Snap Keep"},
    {"Quillbox", "Quill Box"},
    {"Radiowave", "Radio Wave"},
    {"Lanternsync", "Lantern Sync"},
    {"Pixelmoor", "Pixel Moor"},
    {nullptr, nullptr},
};

constexpr const char kDeskworkInfo[] = "/var/packages/Gridwell/INFO";
constexpr const char kFileSyncInfo[] = "/var/packages/Nimbusdesk/INFO";
constexpr const char kInstalledCompatDir[] = "/var/lib/disk-compatibility/";

constexpr int kPackagesPartSize = 8192;
constexpr int kPartSize = 512;
constexpr int kDiskPartSize = 1024;
constexpr int kItemSize = 1024;
constexpr int kJoinedSize = 2048;
constexpr int kLeadingNoteSize = 1024;

// "%s<br>" of one text.
void partBuild(const PrecheckTextsFile *texts, const char *key, char *part, int partSize, int textSize)
{
    char text[kDiskPartSize] = "";
    UPDTPrecheckTextGet(texts, key, text, textSize < kDiskPartSize ? textSize : kDiskPartSize);
    snprintf(part, static_cast<size_t>(partSize), "%s<br>", text);
}

void packagesCollect(const PackageRow *rows, SzList **list)
{
    QARNC_LOG_SITE("updater_util.cpp");
    for (const PackageRow *row = rows; row->id != nullptr; ++row) {
        char enabled[256];
        snprintf(enabled, sizeof(enabled), "/var/packages/%s/enabled", row->id);
        if (QARNCFileIsRegular(enabled) != 1) {
            continue;
        }
        char item[kItemSize];
        snprintf(item, sizeof(item), "<li style=\"list-style-position: inside;\">%s</li>", row->name);
        if (QARNCSzListPush(list, item) < 0) {
            QARNC_LOG(LOG_ERR, "Failed to append %s to list", item);
        }
    }
}

void packagesPart(const PrecheckTextsFile *texts, SzList **incompatible, SzList **never, char *part)
{
    QARNC_LOG_SITE("updater_util.cpp");
    packagesCollect(kIncompatiblePackages, incompatible);
    packagesCollect(kNeverSupportedPackages, never);
    if ((*incompatible)->nItem == 0 && (*never)->nItem == 0) {
        return;
    }
    char incompatibleText[UPDT_PRECHECK_TEXT_SIZE] = "";
    char neverText[UPDT_PRECHECK_TEXT_SIZE] = "";
    UPDTPrecheckTextGet(texts, "incompatible_desc", incompatibleText, sizeof(incompatibleText));
    UPDTPrecheckTextGet(texts, "never_support_desc", neverText, sizeof(neverText));
    char incompatibleItems[kJoinedSize] = "";
    char neverItems[kJoinedSize] = "";
    if ((*incompatible)->nItem > 0 &&
        QARNCSzListDump2Str(*incompatible, "", incompatibleItems, sizeof(incompatibleItems)) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to dump incompatible list to string");
    }
    if ((*never)->nItem > 0 && QARNCSzListDump2Str(*never, "", neverItems, sizeof(neverItems)) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to dump never_support list to string");
    }
    if ((*incompatible)->nItem > 0 && (*never)->nItem > 0) {
        snprintf(part, kPackagesPartSize, "%s%s<br>%s%s<br>", incompatibleText, incompatibleItems, neverText,
                 neverItems);
    } else if ((*incompatible)->nItem > 0) {
        snprintf(part, kPackagesPartSize, "%s%s<br>", incompatibleText, incompatibleItems);
    } else {
        snprintf(part, kPackagesPartSize, "%s%s<br>", neverText, neverItems);
    }
}

// Deskwork 1 and 2 must be updated before the new system.
bool deskworkNeedsUpdate()
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (access(kDeskworkInfo, F_OK) != 0) {
        return false;
    }
    char version[32] = "";
    if (QARNCFileGetKeyValue(kDeskworkInfo, "version", version, sizeof(version), 0) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to get Deskwork version" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return false;
    }
    SzList *tokens = QARNCSzListAlloc(32);
    if (tokens == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to allocate memory" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return false;
    }
    bool old = false;
    int count = QARNCStrTok(version, ".", &tokens);
    if (count < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get Deskwork token from %s." QARNC_ERR_FMT, version, QARNC_ERR_ARGS);
    } else if (count == 0 || QARNCSzListGet(tokens, 0) == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get Deskwork version from %s", version);
    } else {
        long major = strtol(QARNCSzListGet(tokens, 0), nullptr, 10);
        old = major == 1 || major == 2;
    }
    QARNCSzListFree(tokens);
    return old;
}

// One decimal number from a version file opened as fp (closed here; NULL:
// it could not be opened); false after logging.
bool versionRead(FILE *fp, const char *path, long long *value)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "%s not exist", path);
        return false;
    }
    bool ok = fscanf(fp, "%lld", value) == 1;
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (!ok) {
        QARNC_LOG(LOG_ERR, "Fail to fscanf from %s", path);
    }
    return ok;
}

// A stream that owns what fd held (none then), or NULL (fd keeps it).
FILE *streamTaking(QARNCFd &fd)
{
    FILE *fp = fdopen(fd.get(), "r");
    if (fp != nullptr) {
        fd.release();
    }
    return fp;
}

// A fresh folder of the program's own (mode 0700) in /tmp, under a name
// nobody had before: the patch's archive is unpacked there, where no other
// user can reach what it holds, and it goes again, with all of that, when
// the folder does.
class UnpackFolder {
public:
    UnpackFolder() = default;
    UnpackFolder(const UnpackFolder &) = delete;
    UnpackFolder &operator=(const UnpackFolder &) = delete;
    ~UnpackFolder()
    {
        QARNC_LOG_SITE("updater_util.cpp");
        if (fd_ && QARNCFileRemoveTreeAt(parent_.get(), name_) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to remove %s, err=%m", path_);
        }
    }
    // false, logged, when no such folder could be had.
    bool make()
    {
        QARNC_LOG_SITE("updater_util.cpp");
        snprintf(path_, sizeof(path_), "%s", "/tmp/.disk-compatibility.XXXXXX");
        parent_.reset(open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent_ || mkdtemp(path_) == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to make a folder to unpack into, err=%m");
            return false;
        }
        name_ = path_ + strlen("/tmp/");
        fd_.reset(openat(parent_.get(), name_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        const bool seen = fd_ && fstat(fd_.get(), &st) == 0;
        if (!seen || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
            if (seen) {
                errno = EPERM;
            }
            QARNC_LOG(LOG_ERR, "Failed to make a folder to unpack into, err=%m");
            fd_.reset();
            // Made empty a moment ago in the sticky /tmp, where nobody but
            // its owner can rename it: the name is still the folder made.
            (void)unlinkat(parent_.get(), name_, AT_REMOVEDIR);
            return false;
        }
        return true;
    }
    int fd() const { return fd_.get(); }
    const char *path() const { return path_; }

private:
    QARNCFd parent_;
    QARNCFd fd_;
    char path_[64] = "";
    const char *name_ = "";
};

// tar as root keeps the members' owners and modes, set-id bits among them:
// here every member becomes the program's own, within the umask and
// without a set-id bit, the folder itself keeps its mode, and no member
// lands outside it (GNU tar strips leading "/" and refuses ".." in names,
// makes a link that leads out only once every member is written, and
// follows none).  The archive is the descriptor that was opened, read on
// tar's standard input; tar works in the folder's descriptor.
int untar(int archive, const UnpackFolder &folder)
{
    QARNCProcChildDirScope in(folder.fd());
    mode_t mask = umask(022);
    umask(mask | 022);
    int rc = QARNCExeclFrom(archive, "/bin/tar", ExecDefaultFlags | ForkChdirChildDir, "-x", "-f", "-",
                            "--no-same-owner", "--no-same-permissions", "--no-overwrite-dir", "--no-xattrs",
                            "--no-acls", "--no-selinux", static_cast<const char *>(nullptr));
    umask(mask);
    return rc;
}

// The unpacked file at name in dir, when it is a regular file of root's own
// with one link (as tar made it): the only kind that is installed.
// Otherwise none, errno set.
QARNCFd unpackedFile(int dir, const char *name)
{
    QARNCFd fd(QARNCFileOpenAt(dir, name, O_RDONLY, S_IFREG));
    struct stat st;
    if (fd && (fstat(fd.get(), &st) != 0 || st.st_uid != 0 || st.st_nlink != 1)) {
        errno = EPERM;
        fd.reset();
    }
    return fd;
}

// The names of the version files (NAME.version, not hidden) in the open
// directory dir, sorted; false when it cannot be listed.
bool versionFilesList(int dir, std::vector<std::string> *names)
{
    QARNCFd copy(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    DIR *listing = copy ? fdopendir(copy.get()) : nullptr;
    if (listing == nullptr) {
        return false;
    }
    copy.release();   // the listing's now
    constexpr size_t kSuffix = sizeof(".version") - 1;
    while (const struct dirent *entry = readdir(listing)) {
        size_t len = strlen(entry->d_name);
        if (entry->d_name[0] != '.' && len >= kSuffix && strcmp(entry->d_name + len - kSuffix, ".version") == 0) {
            names->emplace_back(entry->d_name);
        }
    }
    closedir(listing);  // NOLINT(cert-err33-c) read only: nothing to lose
    std::sort(names->begin(), names->end());
    return true;
}

// The installed and the new files of one pair: their paths for mv and the
// log lines, and the names of the new ones in the unpacked folder.
struct CompatPair {
    std::string newVersion;
    std::string newDb;
    std::string dbName;
    char oldVersion[1024];
    char oldDb[1024];
};

// Installs the database before its version file: a version file may only
// claim a database that is there, or no later update would replace it.
// Only root's own file, one link, leaves the unpacked folder.
void compatPairInstall(int dir, const CompatPair &pair)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (!unpackedFile(dir, pair.dbName.c_str()) || UPDTMoveFile(pair.newDb.c_str(), pair.oldDb) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to update %s with %s", pair.oldDb, pair.newDb.c_str());
        return;
    }
    if (UPDTMoveFile(pair.newVersion.c_str(), pair.oldVersion) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to update %s with %s", pair.oldVersion, pair.newVersion.c_str());
    }
}

// Installs every pair of the patch's disk compatibility databases that is
// newer than the one installed.  The archive is read through the update
// directory (updateDir, its path for the log lines) and unpacked into a
// folder of root's own, from which only root's own files are installed.
// false when the archive is missing or cannot be unpacked: the disks are
// then not asked.
bool compatDatabasesInstall(int updateDirFd, const char *updateDir)
{
    QARNC_LOG_SITE("updater_util.cpp");
    char archivePath[1024];
    snprintf(archivePath, sizeof(archivePath), "%s/%s", updateDir, UPDT_DISK_COMPAT_ARCHIVE);
    UPDTTestPoint("precheck-archive");
    QARNCFd archive(QARNCFileOpenAt(updateDirFd, UPDT_DISK_COMPAT_ARCHIVE, O_RDONLY, S_IFREG));
    if (!archive) {
        if (errno == ENOENT) {
            QARNC_LOG(LOG_ERR, "%s does not exist", archivePath);
        } else {
            QARNC_LOG(LOG_ERR, "Failed to open %s, err=%m", archivePath);
        }
        return false;
    }
    UnpackFolder folder;
    if (!folder.make()) {
        return false;
    }
    int rc = untar(archive.get(), folder);
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "untar fail: %d", rc);
        return false;
    }
    const std::string dirPath = std::string(folder.path()) + "/disk-compatibility";
    QARNCFd dir(QARNCFileOpenAt(folder.fd(), "disk-compatibility", O_RDONLY, S_IFDIR));
    std::vector<std::string> matches;
    if (!dir || !versionFilesList(dir.get(), &matches) || matches.empty()) {
        QARNC_LOG(LOG_ERR, "fail to glob %s", (dirPath + "/*.version").c_str());
        return true;
    }
    for (const std::string &match : matches) {
        char name[128];
        snprintf(name, sizeof(name), "%s", match.c_str());
        char *suffix = strstr(name, ".version");
        if (suffix == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to strstr");
            break;
        }
        *suffix = '\0';
        CompatPair pair;
        pair.newVersion = dirPath + "/" + match;
        pair.dbName = std::string(name) + ".db";
        pair.newDb = dirPath + "/" + pair.dbName;
        snprintf(pair.oldDb, sizeof(pair.oldDb), "%s%s%s", kInstalledCompatDir, name, ".db");
        snprintf(pair.oldVersion, sizeof(pair.oldVersion), "%s%s%s", kInstalledCompatDir, name, ".version");
        QARNCFd offeredFile = unpackedFile(dir.get(), match.c_str());
        if (!offeredFile) {
            QARNC_LOG(LOG_ERR, "%s not exist", pair.newVersion.c_str());
            continue;
        }
        bool install = access(pair.oldVersion, F_OK) != 0;
        if (!install) {
            long long installed = 0;
            long long offered = 0;
            if (!versionRead(fopen(pair.oldVersion, "re"), pair.oldVersion, &installed) ||
                !versionRead(streamTaking(offeredFile), pair.newVersion.c_str(), &offered)) {
                continue;
            }
            install = installed < offered;
        }
        if (install) {
            compatPairInstall(dir.get(), pair);
        }
    }
    return true;
}

// true when an own-brand disk is not known to be supported by the new
// system (every answer other than "support" counts).
bool ownDisksNeedFirmware(int build)
{
    QARNC_LOG_SITE("updater_util.cpp");
    DiskList *disks = nullptr;
    if (VELMDriveBundleOwnDiskEnum(&disks) < 0) {
        QARNC_LOG(LOG_ERR, "Fail to enum Velmorix drive");
        return false;
    }
    bool warn = false;
    for (DiskList *node = disks; node != nullptr && !warn; node = node->next) {
        if (node->info != nullptr && VELMDiskCompatibilityGetByVersion(node->info->path, build, 0, 1) != 1) {
            warn = true;
        }
    }
    VELMDiskListFree(disks);
    return warn;
}

void reasonWrite(const PrecheckTextsFile *texts, const char *reason)
{
    char note[kLeadingNoteSize] = "";
    UPDTPrecheckTextGet(texts, "must_read_description_short", note, sizeof(note));
    UPDTPrecheckReasonSet(&gPrecheckReasonFile, "leading_note", note);
    UPDTPrecheckReasonSet(&gPrecheckReasonFile, "can_continue", "yes");
    UPDTPrecheckReasonSet(&gPrecheckReasonFile, "reason", reason);
}

}  // namespace

int UPDTMoveFile(const char *source, const char *destination)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (source == nullptr || destination == nullptr) {
        return -1;
    }
    int rc = QARNCExecl("/bin/mv", ExecDefaultFlags, "-f", source, destination, static_cast<const char *>(nullptr));
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "mv %s %s failed\n", source, destination);
        return -1;
    }
    return 0;
}

int CheckPackageSizeFullVolume(const PatchInfo *patch)
{
    QARNC_LOG_SITE("updater_util.cpp");
    const PackageRoom room = patch != nullptr ? UPDTPackageRoomFind(*patch) : PackageRoom{};
    if (room.listing == PackageRoom::NotListed) {
        QARNC_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", QARNCErrGet());
    }
    // Logged wherever a volume was internal: the one found among them.
    if (room.listing == PackageRoom::Listed && room.external != room.count) {
        QARNC_LOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]",
                  "CheckPackageSizeFullVolume", room.count, room.external);
    }
    int rc = room.listing == PackageRoom::Listed && room.fits() ? 0 : -1;
    QARNC_LOG(LOG_ERR, "%s, err=%d", "CheckPackageSizeFullVolume", rc);
    return rc;
}

int UPDTSoftCheck(const PrecheckTextsFile *texts, char *reason)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (texts == nullptr || reason == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameters.");
        return -1;
    }
    SzList *incompatible = QARNCSzListAlloc(512);
    SzList *never = QARNCSzListAlloc(512);
    if (incompatible == nullptr || never == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to allocate list");
        QARNCSzListFree(incompatible);
        QARNCSzListFree(never);
        return -1;
    }
    int result = -1;
    char packages[kPackagesPartSize] = "";
    char volume[kPartSize] = "";
    char deskwork[kPartSize] = "";
    char disks[kDiskPartSize] = "";
    char cluster[kPartSize] = "";
    do {
        packagesPart(texts, &incompatible, &never, packages);

        // What the warnings read of the patch is reached through the update
        // directory that the start-up opened; its absolute path names it in
        // the log lines.
        const char *updateDir = gUpdaterSettings.updateDir;
        if (texts->updateDir < 0 || updateDir[0] != '/') {
            errno = texts->updateDir < 0 ? EBADF : ENOENT;
            QARNC_LOG(LOG_ERR, "Failed to resolve the update directory, err=%m");
            break;
        }
        PatchInfo patch{};
        int errorNum = 0;
        UPDTTestPoint("precheck-version");
        if (UPDTGetPatchInfoAt(texts->updateDir, updateDir, &patch, &errorNum) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to get patch info, errorNum = %d", errorNum);
            break;
        }
        if (CheckPackageSizeFullVolume(&patch) != 0) {
            partBuild(texts, "full_volume_desc", volume, sizeof(volume), UPDT_PRECHECK_TEXT_SIZE);
        }

        if (deskworkNeedsUpdate()) {
            partBuild(texts,
                      QARNCFileIsRegular(kFileSyncInfo) == 1 ? "update_to_deskwork3_and_replace_cloud"
                                                             : "update_to_deskwork3",
                      deskwork, sizeof(deskwork), UPDT_PRECHECK_TEXT_SIZE);
        }

        if (XQCIsRunning() == 1) {
            int rc = XQCPreSoftCheck();
            if (rc == 1) {
                partBuild(texts, "qmv_will_enter_incompatible_after_update_desc", cluster, sizeof(cluster),
                          UPDT_PRECHECK_TEXT_SIZE);
            } else if (rc != 0) {
                QARNC_LOG(LOG_ERR, "QMV precheck softcheck error: [%d].", rc);
            }
        }

        if (compatDatabasesInstall(texts->updateDir, updateDir) && ownDisksNeedFirmware(patch.buildnumber)) {
            partBuild(texts, "fwupgrade_upgrade_orx_warning", disks, sizeof(disks), kDiskPartSize);
        }

        if (packages[0] != '\0' || volume[0] != '\0' || deskwork[0] != '\0' || disks[0] != '\0' ||
            cluster[0] != '\0') {
            snprintf(reason, UPDT_SOFT_CHECK_REASON_SIZE, "%s%s%s%s%s%s", "", packages, volume, deskwork, disks,
                     cluster);
        }
        reasonWrite(texts, reason);
        result = static_cast<int>(strlen(reason));
    } while (false);
    QARNCSzListFree(incompatible);
    QARNCSzListFree(never);
    return result;
}
