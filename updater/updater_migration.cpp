// The recovery patch for system migration: the patch files of the update
// directory, copied to "/.velm/patch" on the installed system's root
// partition together with their lines of the patch's "checksum.velm", so that
// the directory verification accepts the copy later.
//
// Patch file names are outside input: the copies run cp with an argument
// vector and "--" before the operands, and the checksum lines are picked by
// their whole path field, never through a pattern or a shell line.
#include "disk/disk_sys_device_path.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "updater_migration_internal.h"
#include "updater_update_run.h"
#include "updt_analyze.h"
#include "updt_lock.h"
#include "updt_migration.h"
#include "updt_settings.h"
#include "updt_stage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Patch files that the recovery patch does not carry.
constexpr const char *kExcluded[] = {
    "hda1.tgz",      "indexdb.txz",           "velmhdpack_img.txz", "checksum.velm", "Velmorix.sig",
    "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",     "configupdate",
};
constexpr int kMaxPatchFiles = 32;
constexpr const char kCp[] = "/bin/cp";
// The copies keep the update directory as their working directory, against
// which the names are relative.
static_assert(ExecInPlaceFlags == 0xAB);

bool isExcluded(const char *name)
{
    for (const char *x : kExcluded) {
        if (strcmp(name, x) == 0) {
            return true;
        }
    }
    return false;
}

// The entry's type as the directory reports it, or from lstat when the
// filesystem does not say; a link is never followed.
unsigned char entryType(DIR *dir, const struct dirent *entry)
{
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type;
    }
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return DT_UNKNOWN;
    }
    if (S_ISREG(st.st_mode)) {
        return DT_REG;
    }
    if (S_ISDIR(st.st_mode)) {
        return DT_DIR;
    }
    return DT_UNKNOWN;
}

// Free bytes on the root partition less what the listed files take: only
// logged, the backup goes on whatever it shows.  false when statfs fails.
bool estimateSpace(int dir, char (*names)[UPDT_PATCH_NAME_SIZE], int count)
{
    struct statfs fs;
    if (statfs(UPDT_ROOT_MOUNT, &fs) != 0) {
        QARNC_LOG(LOG_ERR, "failed to statfs %s", UPDT_ROOT_MOUNT);
        QARNC_LOG(LOG_ERR, "not enough space for backup velm image.");
        return false;
    }
    long long space = static_cast<long long>(fs.f_bsize) * static_cast<long long>(fs.f_bavail);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (fstatat(dir, names[i], &st, 0) != 0) {
            QARNC_LOG(LOG_ERR, "can't stat file %s", names[i]);
            return true;   // no verdict
        }
        space -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (space < 0) {
        QARNC_LOG(LOG_ERR, "not enough space.");
    }
    return true;
}

// The recovery patch's "checksum.velm" with the lines picked for its files.
bool writeRecoveryChecksum(const char *path, const SzList *lines)
{
    FILE *fp = fopen(path, "w");
    if (fp == nullptr) {
        return false;
    }
    bool ok = true;
    for (int i = 0; ok && i < lines->nItem; ++i) {
        ok = fprintf(fp, "%s\n", lines->item[i]) >= 0;
    }
    ok = ok && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    return fclose(fp) == 0 && ok;
}

// Copies the listed files of the update directory open at dir (cp starts
// there, entered through the descriptor) and collects their lines, read
// through it; false when one fails.
bool copyPatchFiles(int dir, char (*names)[UPDT_PATCH_NAME_SIZE], int count, SzList **lines)
{
    for (int i = 0; i < count; ++i) {
        const char *name = names[i];
        int rc;
        {
            QARNCProcChildDirScope in(dir);
            rc = QARNCExecl(kCp, ExecWriterFlags | ForkChdirChildDir, "-rf", "--", name, UPDT_RECOVERY_PATCH_DIR,
                            static_cast<const char *>(nullptr));
        }
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s)", name, UPDT_RECOVERY_PATCH_DIR);
            return false;
        }
        // The SAS tool directory has one line per file below it.
        int flags = strcmp(name, UPDT_SAS_TOOL) == 0 ? CksumLineDirectory : 0;
        int found = QARNCCksumLinesFindAt(dir, UPDT_CHECKSUM_FILE, name, flags, lines);
        if (found <= 0) {
            // As the search tool said it: 1 no line, 2 the file unreadable.
            QARNC_LOG(LOG_ERR, "failed to get checksum, file(%s), Error[%d]", name, found == 0 ? 1 : 2);
            return false;
        }
    }
    return true;
}

// The checksum lines of the copies: the core's list, which the search
// grows in place (through its address), freed with its holder.
struct PatchLines {
    SzList *list = nullptr;
    PatchLines() = default;
    PatchLines(const PatchLines &) = delete;
    PatchLines &operator=(const PatchLines &) = delete;
    ~PatchLines() { QARNCSzListFree(list); }
};

// The names of the patch files of the open directory dir, listed through a
// descriptor of its own (dir stays as it is): as UPDTListPatchFiles.
int listPatchFiles(int dir, const char *shown, char (*names)[UPDT_PATCH_NAME_SIZE], size_t bytes, int *count)
{
    DIR *d = nullptr;
    if (dir >= 0) {
        QARNCFd own(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (own && (d = fdopendir(own.get())) != nullptr) {
            own.release();   // the listing's now
        }
    }
    if (d == nullptr) {
        QARNC_LOG(LOG_ERR, "failed to open %s directory", shown);
        return -5;
    }
    *count = 0;
    while (struct dirent *entry = readdir(d)) {
        unsigned char type = entryType(d, entry);
        bool take = (type == DT_REG && !isExcluded(entry->d_name)) ||
                    (type == DT_DIR && strcmp(entry->d_name, UPDT_SAS_TOOL) == 0);
        if (!take) {
            continue;
        }
        // A slot must fit whole into the caller's bytes.
        if (static_cast<size_t>(*count + 1) * UPDT_PATCH_NAME_SIZE > bytes) {
            QARNC_LOG(LOG_ERR, "not enough space for rgszPathInfo[][]");
            closedir(d);
            return -7;
        }
        snprintf(names[*count], UPDT_PATCH_NAME_SIZE, "%.255s", entry->d_name);
        ++*count;
    }
    closedir(d);
    return 0;
}

// The recovery patch of the update directory open at dir made on the
// mounted root partition: true when it is whole with its checksum file;
// false with the failed step logged, and copied set once the recovery patch
// folder was cleared for it.
bool backUpPatch(int dir, const char *shown, bool &copied)
{
    char names[kMaxPatchFiles][UPDT_PATCH_NAME_SIZE];
    int count = 0;
    if (listPatchFiles(dir, shown, names, sizeof(names), &count) != 0) {
        QARNC_LOG(LOG_ERR, "fail to get system patch file names");
        return false;
    }
    char device[32] = "";
    VELMDiskSysDevicePathGet(device, sizeof(device));
    if (UPDTMountRootPartition(device) != 0) {
        QARNC_LOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        return false;
    }
    if (!estimateSpace(dir, names, count)) {
        return false;
    }
    if (int rc = QARNCExecl("/bin/rm", ExecDefaultFlags | ForkKeepHeldFd, "-rf", UPDT_RECOVERY_PATCH_DIR,
                            static_cast<const char *>(nullptr));
        rc != 0) {
        QARNC_LOG(LOG_ERR, "fail to clear velm boot folder (%s). WEXITSTATUS()=%d", UPDT_RECOVERY_PATCH_DIR, rc);
    }
    errno = 0;
    if (int rc = QARNCExecl("/bin/mkdir", ExecDefaultFlags | ForkKeepHeldFd, "-p", "-m", "0755", UPDT_RECOVERY_PATCH_DIR,
                            static_cast<const char *>(nullptr));
        rc != 0 && errno != EEXIST) {
        QARNC_LOG(LOG_ERR, "fail to create velm boot folder (%s). WEXITSTATUS()=%d", UPDT_RECOVERY_PATCH_DIR, rc);
        QARNC_LOG(LOG_ERR, "fail to make velm boot folder (%s).", UPDT_RECOVERY_PATCH_DIR);
        return false;
    }
    copied = true;
    PatchLines lines;
    lines.list = QARNCSzListAlloc(1024);
    if (lines.list == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to alloc list" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return false;
    }
    if (!copyPatchFiles(dir, names, count, &lines.list)) {
        return false;
    }
    // Written once every file is in place: a recovery patch that failed
    // half-way has no checksum file to pass the verification with.
    char path[512];
    snprintf(path, sizeof(path), "%s/%s", UPDT_RECOVERY_PATCH_DIR, UPDT_CHECKSUM_FILE);
    if (!writeRecoveryChecksum(path, lines.list)) {
        QARNC_LOG(LOG_ERR, "failed to update recover patch checksum");
        return false;
    }
    QARNC_LOG(LOG_ERR, "successfully backup image for System Migration in path (%s).", UPDT_RECOVERY_PATCH_DIR);
    return true;
}

}  // namespace

int UPDTListPatchFiles(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], size_t bytes, int *count)
{
    if (dir == nullptr || names == nullptr || count == nullptr) {
        QARNC_LOG(LOG_ERR, "parameter cannot be NULL");
        return -1;
    }
    QARNCFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return listPatchFiles(fd.get(), dir, names, bytes, count);
}

int UPDTRunMigrationBackup(UpdateRun &run)
{
    bool copied = false;
    const bool ok = backUpPatch(run.updateDir.get(), run.updateDir.path.c_str(), copied);
    if (!ok && copied) {
        QARNC_LOG(LOG_ERR, "fail to back up image to %s", UPDT_RECOVERY_PATCH_DIR);
    }
    UPDTUmount(UPDT_ROOT_MOUNT);
    return ok ? 0 : -1;
}
