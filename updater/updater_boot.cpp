// The boot files of boot partition 2: which of them the patch renews, their
// backup on the data volume, the installation with their checksum lines,
// the verification, the restore, and the removal of obsolete files.
//
// Every command runs with an argument vector, never through a shell: the
// volume and file names stay names whatever characters they hold.
#include "updt.h"
#include "velm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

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
constexpr char kChecksumFile[] = "checksum.velm";
// The commands of the update directory name its files relative to it, so
// their children keep the working directory.
constexpr int kExecInPlace = ExecDefaultFlags & ~ForkChdirRoot;

std::string join(const std::string &dir, const std::string &name)
{
    return dir + "/" + name;
}

std::string backupDir()
{
    return join(gUpdaterSettings.volumePath, UPDT_BOOT_BACKUP_DIR);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// "/bin/cp -f SRC DST": its exit status, or -1 when it could not be run.
int copyFile(const std::string &src, const std::string &dst)
{
    return QARNCExecl("/bin/cp", kExecInPlace, "-f", "--", src.c_str(), dst.c_str(),
                      static_cast<const char *>(nullptr));
}

int removeFile(const std::string &path)
{
    return QARNCExecl("/bin/rm", kExecInPlace, "-f", "--", path.c_str(), static_cast<const char *>(nullptr));
}

// A removal: files that are never kept on the boot partition.
bool isRemoval(const BootFileRecord &r)
{
    if (strcmp(r.patchFile, "hda1.tgz") == 0 && !gUpdaterSettings.supportEmmcBoot) {
        return true;
    }
    return strcmp(r.patchFile, "updater") == 0 || strcmp(r.patchFile, "VERSION") == 0;
}

// Replaces the partition's checksum file by the collected lines, through a
// temporary file beside it, so the partition never holds half a list.
int writeChecksumFile(const std::string &path, const std::string &text)
{
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        return -1;
    }
    bool ok = QARNCProcWrite(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    int e = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) {
        return 0;
    }
    e = errno != 0 ? errno : e;
    unlink(temp.c_str());
    errno = e;
    return -1;
}

}  // namespace

int VELMBootInitPatch(BootFileRecord *table, int count)
{
    if (table == nullptr || count < 0) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootInitPatch", __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        BootFileRecord &r = table[i];
        struct stat st;
        if (stat(r.patchFile, &st) == 0) {
            r.needUpdate = 1;
            r.size = static_cast<uint64_t>(st.st_blocks) * 512;
            continue;
        }
        if (errno != ENOENT) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", "VELMBootInitPatch", __LINE__, r.patchFile);
            return -1;
        }
        r.needUpdate = 0;
        if (r.mandatory) {
            syslog(LOG_ERR, "%s:%d Lake of %s for upgrade", __FILE_NAME__, __LINE__, r.patchFile);
            return -1;
        }
        std::string onPartition = join(kMount, r.patchFile);
        if (stat(onPartition.c_str(), &st) == 0) {
            r.size = static_cast<uint64_t>(st.st_blocks) * 512;
        } else if (errno == ENOENT) {
            r.size = 0;
        } else {
            syslog(LOG_ERR, "%s:%d Failed to stat file %s", __FILE_NAME__, __LINE__, onPartition.c_str());
            return -1;
        }
    }
    return 0;
}

int VELMBootBackupPatch(const BootFileRecord *table, int count)
{
    if (table == nullptr || count < 0) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootBackupPatch", __LINE__);
        return -1;
    }
    // A fresh folder: a stale copy left by an earlier run would be written
    // back by a rollback, and a missing copy tells the restore that the file
    // is new with this patch.
    std::string dir = backupDir();
    if (QARNCExecl("/bin/rm", kExecInPlace, "-rf", "--", dir.c_str(), static_cast<const char *>(nullptr)) != 0 ||
        QARNCExecl("/bin/mkdir", kExecInPlace, "-p", "--", dir.c_str(), static_cast<const char *>(nullptr)) != 0) {
        syslog(LOG_ERR, "%s:%d fail to create %s.", __FILE_NAME__, __LINE__, UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const BootFileRecord &r = table[i];
        if (r.needUpdate != 1) {
            continue;
        }
        std::string src = join(kMount, r.name);
        if (!exists(src)) {
            continue;   // new with this patch: the restore removes it
        }
        std::string dst = join(dir, r.name);
        int rc = copyFile(src, dst);
        if (rc != 0) {
            // Without this copy a rollback would delete the file instead of
            // restoring it.
            syslog(LOG_ERR, "%s:%d fail to backup images. %s (exit status %d)", __FILE_NAME__, __LINE__,
                   ("/bin/cp -f " + src + " " + dst).c_str(), rc);
            return -1;
        }
    }
    return 0;
}

int VELMBootInstallPatch(const BootFileRecord *table, int count, int smallUpdate)
{
    if (table == nullptr || count < 0) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootInstallPatch", __LINE__);
        return -1;
    }
    // Both must still be readable before the partition is touched.
    const char *updateDir = gUpdaterSettings.updateDir[0] != '\0' ? gUpdaterSettings.updateDir : ".";
    SystemInfo sys;
    PatchInfo patch;
    int code = 0;
    if (UPDTGetSystemInfo("/", &sys, &code) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get sys (/) info", __FILE_NAME__, __LINE__);
        return code != 0 ? code : -1;
    }
    if (UPDTGetPatchInfo(updateDir, &patch, &code) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get patch (%s) info", __FILE_NAME__, __LINE__, updateDir);
        return code != 0 ? code : -1;
    }

    // The partition's new checksum file: the patch's lines of the renewed
    // files that stay on the partition, chosen by their whole path field.
    std::string lines;
    SzList *found = QARNCSzListAlloc(0);
    if (found == nullptr) {
        syslog(LOG_ERR, "%s:%d out of memory", __FILE_NAME__, __LINE__);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        const BootFileRecord &r = table[i];
        if (r.needUpdate != 1 || strcmp(r.name, kChecksumFile) == 0) {
            continue;
        }
        bool removal = isRemoval(r);
        if (!removal && !smallUpdate) {
            QARNCSzListClear(found);
            if (QARNCCksumLinesFind(kChecksumFile, r.name, CksumLineIgnoreCase, &found) <= 0) {
                syslog(LOG_ERR, "%s:%d Fail to get checksum. [%s in %s]", __FILE_NAME__, __LINE__, r.name,
                       kChecksumFile);
                result = -1;
                break;
            }
            for (int j = 0; j < found->nItem; ++j) {
                lines += QARNCSzListGet(found, j);
                lines += '\n';
            }
            syslog(LOG_ERR, "%s:%d checksum generated by [%s in %s]", __FILE_NAME__, __LINE__, r.name,
                   kChecksumFile);
        }
        int rc;
        if (removal) {
            syslog(LOG_ERR, "%s:%d file [%s/%s] is being removed", __FILE_NAME__, __LINE__, kMount, r.patchFile);
            rc = removeFile(join(kMount, r.patchFile));
        } else {
            syslog(LOG_ERR, "%s:%d file [%s] is being copied to [%s]", __FILE_NAME__, __LINE__, r.patchFile, kMount);
            rc = copyFile(r.patchFile, kMount);
        }
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d fail to install patch.", __FILE_NAME__, __LINE__);
            result = -1;
            break;
        }
        syslog(LOG_ERR, "%s:%d file [%s/%s] process done.", __FILE_NAME__, __LINE__, kMount, r.patchFile);
    }
    QARNCSzListFree(found);
    if (result != 0) {
        return result;
    }

    if (!smallUpdate) {
        std::string target = join(kMount, kChecksumFile);
        std::string what = "write the collected lines to " + target;
        if (writeChecksumFile(target, lines) != 0) {
            syslog(LOG_ERR, "%s:%d Cmd [%s] fail, ret = %d [%m]", __FILE_NAME__, __LINE__, what.c_str(), -1);
            return -1;
        }
        syslog(LOG_ERR, "%s:%d checksum file updated by [%s]", __FILE_NAME__, __LINE__, what.c_str());
    }

    int rc = VELMSyncCmd(1);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d VELMSyncCmd() fail, ret = %d", __FILE_NAME__, __LINE__, rc);
        return -1;
    }
    return 0;
}

int VELMBootRestorePatch(const BootFileRecord *table, int count)
{
    if (table == nullptr || count < 0) {
        syslog(LOG_ERR, "%s(%d): bad parameters", "VELMBootRestorePatch", __LINE__);
        return -1;
    }
    int result = 0;
    std::string dir = backupDir();
    for (int i = 0; i < count; ++i) {
        const BootFileRecord &r = table[i];
        if (r.needUpdate != 1) {
            syslog(LOG_ERR, "%s:%d Skip restoring [%s]", __FILE_NAME__, __LINE__, r.name);
            continue;
        }
        syslog(LOG_ERR, "%s:%d Restoring [%s]", __FILE_NAME__, __LINE__, r.name);
        std::string backup = join(dir, r.name);
        std::string target = join(kMount, r.name);
        int rc;
        if (exists(backup)) {
            rc = copyFile(backup, target);
            syslog(LOG_ERR, "%s:%d Copying file [%s] as [%s], result[%d]", __FILE_NAME__, __LINE__, backup.c_str(),
                   target.c_str(), rc);
        } else {
            // No copy was made: the file is new with this patch.
            rc = unlink(target.c_str());
            syslog(LOG_ERR, "%s:%d Removing file [%s], result[%d]", __FILE_NAME__, __LINE__, target.c_str(), rc);
        }
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d Restore [%s] fail, remove it from velmboot", __FILE_NAME__, __LINE__, r.name);
            result = -1;
        }
    }
    return result;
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
        syslog(LOG_ERR, "%s:%d Failed to mount boot partition", __FILE_NAME__, __LINE__);
        return -1;
    }
    int result = 0;
    std::string path = join(kMount, name);
    if (exists(path)) {
        result = removeFile(path);
        if (result != 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove file:%s, Err[%d]", __FILE_NAME__, __LINE__, path.c_str(), result);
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
            syslog(LOG_ERR, "%s:%d VELMSysStatusDump() failed", __FILE_NAME__, __LINE__);
            return rc;
        }
    }
    int rc = QARNCExecl("/bin/sync", ExecDefaultFlags, static_cast<const char *>(nullptr));
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d QARNCExecl(%s)i failed", __FILE_NAME__, __LINE__, "/bin/sync");
        return rc;
    }
    if (dump) {
        rc = VELMSysStatusDump();
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d VELMSysStatusDump() failed", __FILE_NAME__, __LINE__);
            return rc;
        }
    }
    return 0;
}
