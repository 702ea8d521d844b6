// The boot files of boot partition 2: which of them the patch renews, their
// backup on the data volume, the installation with their checksum lines,
// the verification, the restore, and the removal of obsolete files.
//
// Every command runs with an argument vector, never through a shell: the
// volume and file names stay names whatever characters they hold.
#include "boot/boot.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "system/sys_status_dump.h"
#include "updater_boot_internal.h"
#include "updater_folder.h"
#include "updater_journal.h"
#include "updater_run_record.h"
#include "updater_update_run.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_lock.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_stage.h"
#include "updt_wait.h"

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

const BootFileRecord BootFileTable[BootFileCount] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},
    {"grub_cksum.velm", "grub_cksum.velm", 0, 0, 0, 0, 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0},
    {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0, 0, 0},
    {"checksum.velm", "checksum.velm", 0, 0, 0, 0, 0, 0, 0},
    {"model.dtb", "model.dtb", 0, 0, 0, 0, 0, 0, 0},
    {"model_r1.dtb", "model_r1.dtb", 0, 0, 0, 0, 0, 0, 0},
};

namespace {

constexpr char kMount[] = VELM_BOOT_MOUNT_POINT;

std::string join(const std::string &dir, const std::string &name)
{
    return dir + "/" + name;
}

std::string backupDir(const UpdateRun &run)
{
    return join(run.volume.path, UPDT_BOOT_BACKUP_DIR);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// "/bin/cp -f NAME DST" started in the update directory open at dir,
// entered by the child through that descriptor, NAME the patch's file: its
// exit status, or -1 when it could not be run.
int copyFromPatch(int dir, const char *name, const std::string &dst)
{
    QARNCProcChildDirScope in(dir);
    return QARNCExecl("/bin/cp", ExecWriterFlags | ForkChdirChildDir, "-f", "--", name, dst.c_str(),
                      static_cast<const char *>(nullptr));
}

int removeFile(const std::string &path)
{
    return QARNCExecl("/bin/rm", ExecWriterFlags, "-f", "--", path.c_str(), static_cast<const char *>(nullptr));
}

// A removal: files that are never kept on the boot partition.
bool isRemoval(const BootFileRecord &r)
{
    if (strcmp(r.patchFile, "hda1.tgz") == 0 && !gUpdaterSettings.supportEmmcBoot) {
        return true;
    }
    return strcmp(r.patchFile, "updater") == 0 || strcmp(r.patchFile, "VERSION") == 0;
}

// Replaces the partition's checksum file through a temporary file beside
// it, synced before the rename, so the name never holds half a text.
int writeReplacing(const char *dir, const char *name, const std::string &text)
{
    QARNCFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return -1;
    }
    return QARNCFileWriteReplacingAt(fd.get(), name, text.data(), text.size(), 0644);
}

// ---- the backup folder ----
//
// The marker says that the folder holds the old state of every file named
// in it: a copy, or no copy for a file that was not on the partition.  It is
// written once the copies are on the disk and before boot partition 2 is
// touched, so a run that died anywhere after that left its old images here
// (updater_journal.cpp reads and writes it).

// The names under which a row's file stands on the partition: its name,
// and its patch name where that differs (the install copies it under that).
std::vector<const char *> partitionNames(const BootFileRecord &r)
{
    if (strcmp(r.name, r.patchFile) == 0) {
        return {r.name};
    }
    return {r.name, r.patchFile};
}

bool named(const std::vector<std::string> &names, const char *name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Root's own backup folder on the run's volume, closed to others: only such
// a folder holds root's copies (a link, or a folder that others may write,
// could hold anybody's files).  Its descriptor, or none (errno ENOENT when
// there is none at the name).
QARNCFd openBackupFolder(const UpdateRun &run)
{
    if (!run.volume.fd) {
        errno = ENOENT;
        return QARNCFd();
    }
    return QARNCFd(QARNCFileOpenRootsAt(run.volume.fd.get(), UPDT_BOOT_BACKUP_DIR, S_IFDIR));
}

// The run's backup folder (restores and the removal work on the one its
// backup made or took, whatever happens to the name), or the one at the
// name (a dead run's, or a thin entry's outside a run).
QARNCFd backupFolder(const UpdateRun &run)
{
    return run.backup ? QARNCFd(fcntl(run.backup.get(), F_DUPFD_CLOEXEC, 0)) : openBackupFolder(run);
}

// The marker of the run's backup folder (or of root's own at the name); a
// folder or marker that cannot be read is logged with its path and the error.
BackupMarker readMarker(UpdateRun &run, std::vector<std::string> &names)
{
    names.clear();
    QARNCFd dir;
    if (run.backup) {
        dir = backupFolder(run);
    } else if (run.volume.fd &&
               UPDTRecordFolderOpen(run.volume.fd.get(), UPDT_BOOT_BACKUP_DIR, dir) == RecordRead::Failed) {
        QARNC_LOG(LOG_ERR, "%s cannot be read [%m]", backupDir(run).c_str());
        return BackupMarker::Failed;
    }
    BackupMarker marker = dir ? UPDTBackupMarkerRead(dir.get(), names, run.build) : BackupMarker::None;
    if (marker == BackupMarker::Failed) {
        QARNC_LOG(LOG_ERR, "%s cannot be read [%m]", join(backupDir(run), UPDT_BOOT_BACKUP_MARKER).c_str());
    }
    return marker;
}

// The state of each copy in the folder before a restore uses it: absent
// (the file was new with the patch), or root's own file.  Anything else
// makes the restore refuse: false, with the name in `bad`.
bool copiesAreRoots(int folder, const BootFileRecord *table, int count, std::string &bad)
{
    for (int i = 0; i < count; ++i) {
        if (table[i].needUpdate != 1) {
            continue;
        }
        for (const char *name : partitionNames(table[i])) {
            if (!UPDTIsRootsAt(folder, name, S_IFREG) && errno != ENOENT) {
                bad = name;
                return false;
            }
        }
    }
    return true;
}

// What a checksum file write that died left on the partition: its
// temporary, ".checksum.velm." and 16 hex digits.
void removeChecksumTemporaries()
{
    DIR *d = opendir(kMount);
    if (d == nullptr) {
        return;
    }
    const std::string prefix = std::string(".") + UPDT_CHECKSUM_FILE + ".";
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 && strlen(e->d_name) == prefix.size() + 16) {
            (void)unlinkat(dirfd(d), e->d_name, 0);
        }
    }
    closedir(d);
}

}  // namespace

int UPDTRunInitPatch(UpdateRun &run, BootFileRecord *table, int count)
{
    if (table == nullptr || count < 0) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootInitPatch", __LINE__);
        return -1;
    }
    // The images are looked at through the update directory's descriptor.
    const int dir = run.updateDir.get();
    for (int i = 0; i < count; ++i) {
        BootFileRecord &r = table[i];
        struct stat st;
        if (dir >= 0 && fstatat(dir, r.patchFile, &st, 0) == 0) {
            r.needUpdate = 1;
            r.size = static_cast<uint64_t>(st.st_blocks) * 512;
            continue;
        }
        if (dir < 0 || errno != ENOENT) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", "VELMBootInitPatch", __LINE__, r.patchFile);
            return -1;
        }
        r.needUpdate = 0;
        if (r.mandatory) {
            QARNC_LOG(LOG_ERR, "Lake of %s for upgrade", r.patchFile);
            return -1;
        }
        std::string onPartition = join(kMount, r.patchFile);
        if (stat(onPartition.c_str(), &st) == 0) {
            r.size = static_cast<uint64_t>(st.st_blocks) * 512;
        } else if (errno == ENOENT) {
            r.size = 0;
        } else {
            QARNC_LOG(LOG_ERR, "Failed to stat file %s", onPartition.c_str());
            return -1;
        }
    }
    return 0;
}

int UPDTRunBackup(UpdateRun &run, const BootFileRecord *table, int count)
{
    if (table == nullptr || count < 0) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootBackupPatch", __LINE__);
        return -1;
    }
    std::string dir = backupDir(run);
    std::vector<std::string> recorded;
    BackupMarker marker = readMarker(run, recorded);
    QARNCFd folder;
    bool made = false;
    if (marker == BackupMarker::Finished) {
        // Boot partition 2 was restored from this folder: it already holds
        // the old state of what it names, and only the rest is added.
        QARNC_LOG(LOG_ERR, "%s is the backup of this run", dir.c_str());
        folder = backupFolder(run);
    } else if (marker != BackupMarker::Unreadable && marker != BackupMarker::Failed) {
        recorded.clear();
        folder = UPDTRunBackupFolderMake(run);
        made = folder.valid();
    }
    if (!folder) {
        QARNC_LOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    // A backup that fails is no backup: the folder it made goes again.
    auto fail = [&] {
        int e = errno;
        if (made && UPDTBackupFolderRemove(run.volume.fd.get(), folder.get()) != 0) {
            QARNC_LOG(LOG_ERR, "fail to remove %s [%m]", dir.c_str());
        }
        errno = e;
        return -1;
    };
    for (int i = 0; i < count; ++i) {
        const BootFileRecord &r = table[i];
        if (r.needUpdate != 1 || named(recorded, r.name)) {
            continue;
        }
        recorded.push_back(r.name);
        for (const char *name : partitionNames(r)) {
            std::string src = join(kMount, name);
            if (!exists(src)) {
                unlinkat(folder.get(), name, 0);   // new with this patch: the restore removes it
                continue;
            }
            // Without this copy a rollback would delete the file instead of
            // restoring it.
            if (QARNCFileCopyAt(AT_FDCWD, src.c_str(), folder.get(), name, 0) != 0) {
                int e = errno;
                QARNC_LOG(LOG_ERR, "fail to backup images. copy of %s to %s failed [%s]", src.c_str(),
                          join(dir, name).c_str(), strerror(e));
                errno = e;
                return fail();
            }
            UPDTTestPoint("backup");
        }
    }
    if (UPDTBackupMarkerWrite(folder.get(), recorded, run.build) != 0) {
        int e = errno;
        QARNC_LOG(LOG_ERR, "fail to backup images. %s not written [%s]", join(dir, UPDT_BOOT_BACKUP_MARKER).c_str(),
                  strerror(e));
        errno = e;
        return fail();
    }
    // The folder's entry in the volume's root is on the disk too before boot
    // partition 2 receives its first byte.
    if (fsync(run.volume.fd.get()) != 0) {
        int e = errno;
        QARNC_LOG(LOG_ERR, "fail to backup images. %s not synced [%s]", dir.c_str(), strerror(e));
        errno = e;
        return fail();
    }
    run.backup = std::move(folder);
    return 0;
}

int UPDTRunInstallPatch(UpdateRun &run, const BootFileRecord *table, int count, int smallUpdate)
{
    if (table == nullptr || count < 0) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootInstallPatch", __LINE__);
        return -1;
    }
    // Both must still be readable before the partition is touched; the
    // patch through the update directory's descriptor, never its path.
    const RunUpdateDir &dir = run.updateDir;
    SystemInfo sys;
    PatchInfo patch;
    int code = 0;
    if (UPDTGetSystemInfo("/", &sys, &code) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get sys (/) info");
        return code != 0 ? code : -1;
    }
    if (UPDTGetPatchInfoAt(dir.get(), dir.path.c_str(), &patch, &code) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get patch (%s) info", dir.path.c_str());
        return code != 0 ? code : -1;
    }

    // The partition's new checksum file: the patch's lines of the renewed
    // files that stay on the partition, chosen by their whole path field.
    std::string lines;
    SzList *found = QARNCSzListAlloc(0);
    if (found == nullptr) {
        QARNC_LOG(LOG_ERR, "out of memory");
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        const BootFileRecord &r = table[i];
        if (r.needUpdate != 1 || strcmp(r.name, UPDT_CHECKSUM_FILE) == 0) {
            continue;
        }
        bool removal = isRemoval(r);
        if (!removal && !smallUpdate) {
            QARNCSzListClear(found);
            if (QARNCCksumLinesFindAt(dir.get(), UPDT_CHECKSUM_FILE, r.name, CksumLineIgnoreCase, &found) <= 0) {
                QARNC_LOG(LOG_ERR, "Fail to get checksum. [%s in %s]", r.name, UPDT_CHECKSUM_FILE);
                result = -1;
                break;
            }
            for (int j = 0; j < found->nItem; ++j) {
                lines += QARNCSzListGet(found, j);
                lines += '\n';
            }
            QARNC_LOG(LOG_ERR, "checksum generated by [%s in %s]", r.name, UPDT_CHECKSUM_FILE);
        }
        int rc;
        if (removal) {
            QARNC_LOG(LOG_ERR, "file [%s/%s] is being removed", kMount, r.patchFile);
            rc = removeFile(join(kMount, r.patchFile));
        } else {
            QARNC_LOG(LOG_ERR, "file [%s] is being copied to [%s]", r.patchFile, kMount);
            rc = copyFromPatch(dir.get(), r.patchFile, kMount);
        }
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "fail to install patch.");
            result = -1;
            break;
        }
        QARNC_LOG(LOG_ERR, "file [%s/%s] process done.", kMount, r.patchFile);
    }
    QARNCSzListFree(found);
    if (result != 0) {
        return result;
    }

    if (!smallUpdate) {
        std::string target = join(kMount, UPDT_CHECKSUM_FILE);
        std::string what = "write the collected lines to " + target;
        if (writeReplacing(kMount, UPDT_CHECKSUM_FILE, lines) != 0) {
            QARNC_LOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", what.c_str(), -1);
            return -1;
        }
        QARNC_LOG(LOG_ERR, "checksum file updated by [%s]", what.c_str());
    }

    int rc = VELMSyncCmd(1);
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "VELMSyncCmd() fail, ret = %d", rc);
        return -1;
    }
    return 0;
}

namespace {

// Restores the mounted boot partition 2 from the backup folder held by
// folder (dir names it in the lines); the caller's descriptor stays open.
int restoreFrom(int folder, const std::string &dir, const BootFileRecord *table, int count)
{
    std::string bad;
    if (!copiesAreRoots(folder, table, count, bad)) {
        QARNC_LOG(LOG_ERR, "%s is not root's own file: boot partition 2 is not restored from %s",
                  join(dir, bad).c_str(), dir.c_str());
        return -1;
    }
    int result = 0;
    // First every renewed file goes, whole or half written: the old files
    // then fit again however full the new ones left the partition.  A file
    // that is not there counts as removed.
    for (int i = 0; i < count; ++i) {
        const BootFileRecord &r = table[i];
        if (r.needUpdate != 1) {
            continue;
        }
        int rc = 0;
        for (const char *name : partitionNames(r)) {
            std::string target = join(kMount, name);
            int removed = unlink(target.c_str()) == 0 || errno == ENOENT ? 0 : -1;
            if (!UPDTExistsAt(folder, name)) {
                // No copy was made: the file is new with this patch.
                QARNC_LOG(LOG_ERR, "Removing file [%s], result[%d]", target.c_str(), removed);
            }
            rc = removed != 0 ? removed : rc;
        }
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "Restore [%s] fail, remove it from velmboot", r.name);
            result = -1;
        }
    }
    removeChecksumTemporaries();
    // The copies are read inside the folder that was checked: cp runs there
    // (the run itself stays where it is) and names them by their names alone.
    {
        QARNCProcChildDirScope in(folder);
        for (int i = 0; i < count; ++i) {
            const BootFileRecord &r = table[i];
            if (r.needUpdate != 1) {
                QARNC_LOG(LOG_ERR, "Skip restoring [%s]", r.name);
                continue;
            }
            QARNC_LOG(LOG_ERR, "Restoring [%s]", r.name);
            for (const char *name : partitionNames(r)) {
                if (!UPDTExistsAt(folder, name)) {
                    continue;
                }
                std::string target = join(kMount, name);
                int rc = QARNCExecl("/bin/cp", ExecWriterFlags | ForkChdirChildDir, "-f", "--", name, target.c_str(),
                                    static_cast<const char *>(nullptr));
                QARNC_LOG(LOG_ERR, "Copying file [%s] as [%s], result[%d]", join(dir, name).c_str(), target.c_str(),
                          rc);
                if (rc != 0) {
                    QARNC_LOG(LOG_ERR, "Restore [%s] fail, remove it from velmboot", r.name);
                    result = -1;
                }
            }
        }
    }
    // The old images count as back only when they pass the check that new
    // ones must pass.
    if (result == 0 && (VELMSyncCmd(0) < 0 || VELMBootVerifyPatch(kMount) != 0)) {
        QARNC_LOG(LOG_ERR, "the restored files do not match %s/%s", kMount, UPDT_CHECKSUM_FILE);
        result = -1;
    }
    return result;
}

}  // namespace

int UPDTRunRestore(UpdateRun &run, const BootFileRecord *table, int count)
{
    if (table == nullptr || count < 0) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootRestorePatch", __LINE__);
        return -1;
    }
    std::string dir = backupDir(run);
    // Nothing on the partition is touched unless every copy is root's own,
    // in root's own folder: the partition would boot whatever it receives.
    QARNCFd folder = backupFolder(run);
    if (!folder) {
        QARNC_LOG(LOG_ERR, "%s is not root's own folder closed to others: boot partition 2 is not restored from it",
                  dir.c_str());
        return -1;
    }
    return restoreFrom(folder.get(), dir, table, count);
}

int UPDTRunBackupFinished(UpdateRun &run)
{
    std::vector<std::string> names;
    BackupMarker marker = readMarker(run, names);
    return marker == BackupMarker::Finished                                          ? 1
           : marker == BackupMarker::Unreadable || marker == BackupMarker::Failed ? -1
                                                                                    : 0;
}

int UPDTBootRepairFromBackup(int backup, const char *volumePath, RunningBuild &running)
{
    std::vector<std::string> names;
    BackupMarker marker = UPDTBackupMarkerRead(backup, names, running);
    if (marker == BackupMarker::None || marker == BackupMarker::OtherBuild) {
        return 0;
    }
    const std::string dir = join(volumePath, UPDT_BOOT_BACKUP_DIR);
    if (marker == BackupMarker::Failed) {
        QARNC_LOG(LOG_ERR, "%s cannot be read [%m]", join(dir, UPDT_BOOT_BACKUP_MARKER).c_str());
    }
    if (marker == BackupMarker::Finished) {
        QARNC_LOG(LOG_ERR, "%s holds the backup of an update that did not finish: restoring boot partition 2 from it",
                  dir.c_str());
        BootFileRecord table[BootFileCount];
        memcpy(table, BootFileTable, sizeof(table));
        for (BootFileRecord &r : table) {
            r.needUpdate = named(names, r.name) ? 1 : 0;
        }
        if (restoreFrom(backup, dir, table, BootFileCount) == 0) {
            QARNC_LOG(LOG_ERR, "boot partition 2 restored from %s", dir.c_str());
            return 1;
        }
    }
    QARNC_LOG(LOG_ERR, "Boot partition 2 could not be restored from %s, the backup of an update that did not finish: it"
              " stays there, and no update runs until boot partition 2 is restored", dir.c_str());
    return -1;
}

int UPDTRunBackupRemove(UpdateRun &run)
{
    QARNCFd folder = backupFolder(run);
    if (!folder && errno != ENOENT) {
        // Another user's entry at the name is not entered, let alone removed;
        // a folder that cannot be looked at is not taken for none.
        QARNC_LOG(LOG_ERR, "%s is not root's own folder, or cannot be read [%m]: not removed", backupDir(run).c_str());
        return -1;
    }
    int rc = 0;
    if (folder) {
        rc = UPDTRemoveRetried([&] { return UPDTBackupFolderRemove(run.volume.fd.get(), folder.get()); });
        run.backup.reset();
    }
    // With its folder gone, the run leaves nothing for a later run to repair.
    if (rc == 0) {
        UPDTRunRecordSettle(run.volume.fd.get());
    }
    return rc;
}

int UPDTRunBackupKeepSources(UpdateRun &run)
{
    if (run.leftSources.empty()) {
        return 0;
    }
    QARNCFd folder = backupFolder(run);
    if (!folder && errno == ENOENT && run.volume.fd) {
        folder = UPDTRunBackupFolderMake(run);   // with the record of the run in progress, which names it
    }
    if (!folder) {
        QARNC_LOG(LOG_ERR, "%s cannot hold the journal of the copied sources left to remove [%m]",
                  backupDir(run).c_str());
        return -1;
    }
    int rc = UPDTBackupFolderKeepSources(run.volume.fd.get(), run.volume.path, folder.get(), run.build, run.leftSources);
    if (rc == 0) {
        QARNC_LOG(LOG_ERR, "%s/%s names the copied sources that could not be removed: the next update run removes"
                  " them", backupDir(run).c_str(), UPDT_STAGING_JOURNAL);
    }
    run.backup.reset();
    return rc;
}

void UPDTStaleMountReport(const char *dir)
{
    if (dir == nullptr || VELMBootIsMounted(dir) != 1) {
        return;
    }
    char text[256];
    snprintf(text, sizeof(text),
             "The boot partition is still mounted on %s by an update that stopped, and it cannot be unmounted."
             " Restart the system, then update again.",
             dir);
    if (QARNCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, "%s=\"%s\"\n") < 0) {
        QARNC_LOG(LOG_ERR, "Failed to QARNCFileSetKeyValue" QARNC_ERR_FMT, QARNC_ERR_ARGS);
    }
}

int VELMBootVerifyPatch(const char *dir)
{
    if (dir == nullptr || QARNCCksumCheckDir(dir) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "VELMBootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}

int VELMBootRemoveFile(const char *name)
{
    if (name == nullptr) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootRemoveFile", __LINE__);
        return -1;
    }
    if (VELMBootPartitionLock() != 0) {
        QARNC_LOG(LOG_ERR, "Failed to mount boot partition");
        UPDTStaleMountReport(kMount);
        return -1;
    }
    int result = 0;
    std::string path = join(kMount, name);
    if (exists(path)) {
        result = removeFile(path);
        if (result != 0) {
            QARNC_LOG(LOG_ERR, "Failed to remove file:%s, Err[%d]", path.c_str(), result);
        }
    }
    VELMBootPartitionUnlock();
    return result;
}

int VELMSyncCmd(int dump)
{
    if (dump) {
        int rc = VELMSysStatusDump();
        if (rc < 0) {
            QARNC_LOG(LOG_ERR, "VELMSysStatusDump() failed");
            return rc;
        }
    }
    int rc = QARNCExecl("/bin/sync", ExecDefaultFlags, static_cast<const char *>(nullptr));
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "QARNCExecl(%s)i failed", "/bin/sync");
        return rc;
    }
    if (dump) {
        rc = VELMSysStatusDump();
        if (rc < 0) {
            QARNC_LOG(LOG_ERR, "VELMSysStatusDump() failed");
            return rc;
        }
    }
    return 0;
}
