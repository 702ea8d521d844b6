// The system archive on the volume: "hda1.tgz" of the update directory is
// decompressed to "VelmUpgrade.tar" or moved unchanged to
// "VelmUpgrade.tar.gz" (the next boot looks for exactly these names, and
// "hda1.tgz" is xz data despite its name), with the one checksum line that
// the next boot verifies; the package, index and image archives and the SAS
// tool follow.  A failed staging leaves nothing on the volume and the archive
// in the update directory.
//
// Patch and volume paths are never put into a shell line: every program runs
// with an argument vector.  The log lines keep the command texts.
#include "updt.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char kArchive[] = "hda1.tgz";
constexpr const char kPatchChecksum[] = "checksum.velm";
constexpr const char kMv[] = "/bin/mv";
constexpr const char kRm[] = "/bin/rm";
constexpr const char kXz[] = "/usr/bin/xz";
constexpr const char kCksum[] = "/usr/bin/cksum";
// Room kept free on the volume beyond the extracted sizes, in KB.
constexpr long long kSpareKB = 10240;

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// "/bin/mv -f SRC DST"; 0 when mv exits 0.  The operands are absolute paths
// in the run; "--" keeps any other from being read as an option.
int moveFile(const char *from, const char *to)
{
    return QARNCExecl(kMv, ExecInPlaceFlags, "-f", "--", from, to, static_cast<const char *>(nullptr)) == 0 ? 0 : -1;
}

// The line of the mv that moveFile runs, for its failure message.
void moveLine(char *line, size_t size, const char *from, const char *to)
{
    snprintf(line, size, "%s -f -- %s %s", kMv, from, to);
}

// "/bin/rm -rf PATH" for a directory tree on the volume.
void removeTree(const char *path)
{
    if (QARNCExec(kRm, "-rf", "--", path, nullptr) != 0) {
        QARNC_LOG(LOG_ERR, "remove %s fail [%m]", path);
    }
}

long long addKB(long long a, long long b)
{
    long long sum;
    return __builtin_add_overflow(a, b, &sum) ? LLONG_MAX : sum;
}

// Decompress when asked to, or when the volume has room for everything the
// patch extracts plus a spare.
bool shouldDecompress(const PatchInfo &patch, int decompress)
{
    if (decompress) {
        return true;
    }
    long long sum = addKB(addKB(addKB(patch.extractsize, patch.packageextractsize), patch.indexdbextractsize),
                          patch.velmhdpackimgextractsize);
    if (sum <= 0) {
        QARNC_LOG(LOG_ERR, "Bad parameters %lld", sum);
        return false;
    }
    const char *volume = gUpdaterSettings.volumePath;
    struct statfs fs;
    if (statfs(volume, &fs) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to statfs %s [%m]", volume);
        return false;
    }
    unsigned long long freeKB =
        static_cast<unsigned long long>(fs.f_bsize) * static_cast<unsigned long long>(fs.f_bavail) / 1024;
    unsigned long long required = static_cast<unsigned long long>(addKB(sum, kSpareKB));
    if (freeKB >= required) {
        return true;
    }
    QARNC_LOG(LOG_ERR, "Require %llu KB > free space %llu KB", required, freeKB);
    return false;
}

// Stage C's share of the decompression: 70 at the full extracted size.
int decompressProgress(long long bytes, long long extractKB)
{
    if (extractKB <= 0) {
        return 0;   // no size to measure against
    }
    long long percent = (bytes / 1024) * 100 / extractKB;
    double value = static_cast<double>(percent) * 0.7;
    return value >= 100.0 ? 100 : static_cast<int>(value);
}

// The decompressing child: xz writes the archive's data on the target.
[[noreturn]] void decompressChild(const char *archive, const char *target, const char *command)
{
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int rc = -1;
    if (fd >= 0 && dup2(fd, STDOUT_FILENO) >= 0) {
        if (fd != STDOUT_FILENO) {
            close(fd);
        }
        // Standard output stays on the target; the rest as for any child.
        rc = QARNCExecl(kXz, ExecInPlaceFlags & ~ForkStdioNull, "-cd", archive, static_cast<const char *>(nullptr));
    }
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", command);
        _exit(1);
    }
    _exit(0);
}

int decompressArchive(const PatchInfo &patch, const char *archive, const char *target)
{
    QARNC_LOG(LOG_ERR, "Decompress hda1.tgz to VelmUpgrade.tar");
    char command[PATH_MAX * 2 + 32];
    snprintf(command, sizeof(command), "%s -cd %s > %s", kXz, archive, target);
    int pid = QARNCProcFork();
    if (pid < 0) {
        QARNC_LOG(LOG_ERR, "QARNCProcFork fail" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return -1;
    }
    if (pid == 0) {
        decompressChild(archive, target, command);
    }
    long long size = 0;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return -1;   // the child's state can no longer be read
        }
        if (r == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
        }
        struct stat st;
        if (stat(target, &st) == 0) {
            size = st.st_size;
        } else if (errno != ENOENT) {
            QARNC_LOG(LOG_ERR, "failed to stat %s, err=%m", target);
        }
        UPDTProgressSet('C', decompressProgress(size, patch.extractsize));
        UPDTWaitSeconds(1);
    }
}

// The volume's "checksum.velm", made anew with the one line of the staged
// archive: the cksum line, the sample position plus the size, the sample sum.
// cksum runs inside the volume on the base name, which the line then holds.
int writeChecksumLine(const char *staged)
{
    char cwd[PATH_MAX];
    char *dirCopy = nullptr;
    char *baseCopy = nullptr;
    FILE *cksum = nullptr;
    bool changed = false;
    int result = -1;
    char line[512] = "";
    const char *dir = nullptr;
    const char *base = nullptr;

    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to getcwd [%m]");
        goto out;
    }
    dirCopy = strdup(staged);
    baseCopy = strdup(staged);
    if (dirCopy == nullptr || baseCopy == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to strdup [%m]");
        goto out;
    }
    dir = dirname(dirCopy);
    base = basename(baseCopy);
    if (chdir(dir) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to chdir [%m]");
        goto out;
    }
    changed = true;
    if (!QARNCFileIsRegular(base)) {
        QARNC_LOG(LOG_ERR, "%s not exists!", staged);
        goto out;
    }
    cksum = QARNCPopen(kCksum, "r", "-o", "3", base, static_cast<const char *>(nullptr));
    if (cksum == nullptr) {
        QARNC_LOG(LOG_ERR, "cksum popen failed!");
        goto out;
    }
    {
        char buf[512];
        while (QARNCProcFgets(buf, sizeof(buf), cksum) != nullptr) {
            snprintf(line, sizeof(line), "%s", buf);
        }
        line[strcspn(line, "\n")] = '\0';
        // A tool that failed or printed nothing vouches for nothing: such a
        // line would only fail the next boot's verification.
        int status = QARNCPclose(cksum);
        cksum = nullptr;
        if (status != 0 || line[0] == '\0') {
            QARNC_LOG(LOG_ERR, "cksum of %s failed, status=0x%x", staged, status);
            goto out;
        }
    }
    {
        int64_t position = -1, sum = 0, size = 0;
        if (QARNCCksumSample(base, &position, &sum, &size) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to calculate checksum of %s", staged);
            goto out;
        }
        char path[PATH_MAX];
        snprintf(path, sizeof(path), "%s/%s", dir, UPDT_STAGED_CHECKSUM);
        FILE *fp = fopen(path, "w");
        if (fp == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to open file %s", path);
            goto out;
        }
        char text[640];
        int len = snprintf(text, sizeof(text), "%s %ld %ld\n", line, static_cast<long>(position + size),
                           static_cast<long>(sum));
        bool ok = true;
        if (len < 0 || static_cast<size_t>(len) >= sizeof(text) ||
            fwrite(text, 1, static_cast<size_t>(len), fp) != static_cast<size_t>(len)) {
            QARNC_LOG(LOG_ERR, "writing unequal bytes to file");
            ok = false;
        }
        if (ok && fflush(fp) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to flush file: %m");
            ok = false;
        }
        if (ok && fsync(fileno(fp)) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to sync file: %m");
            ok = false;
        }
        if (fclose(fp) != 0 && ok) {
            QARNC_LOG(LOG_ERR, "Failed to close file: %m");
            ok = false;
        }
        if (!ok) {
            QARNC_LOG(LOG_ERR, "Failed to write checksum file");
            goto out;
        }
    }
    result = 0;
out:
    // The run goes on in its own directory whatever happened here.
    if (changed && chdir(cwd) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to chdir back to %s [%m]", cwd);
        result = -1;
    }
    if (result == 0) {
        QARNC_LOG(LOG_ERR, "checksum of %s is written", staged);
    }
    if (cksum != nullptr) {
        QARNCPclose(cksum);
    }
    free(dirCopy);
    free(baseCopy);
    if (result != 0) {
        QARNC_LOG(LOG_ERR, "Failed to write checksum of %s under %s", staged, gUpdaterSettings.volumePath);
    }
    return result;
}

// The other archives follow the system archive; a failed move only logs.
// A directory left by an earlier staging goes first: mv would put the new
// one inside it, and the next boot would find the old one.
void moveOtherArchives()
{
    const char *dir = gUpdaterSettings.updateDir;
    const char *volume = gUpdaterSettings.volumePath;
    static const struct {
        const char *from, *to;
        bool tree;
    } archives[] = {
        {"packages", "VelmUpgradePackages", true},
        {"indexdb.txz", "VelmUpgradeIndexdb.txz", false},
        {"velmhdpack_img.txz", "VelmUpgradeVelmhdpackImg.txz", false},
        {UPDT_SAS_TOOL, UPDT_SAS_TOOL, true},
    };
    char from[PATH_MAX], to[PATH_MAX];
    for (const auto &a : archives) {
        snprintf(from, sizeof(from), "%s/%s", dir, a.from);
        if (!exists(from)) {
            continue;
        }
        snprintf(to, sizeof(to), "%s/%s", volume, a.to);
        if (a.tree && exists(to)) {
            removeTree(to);
        }
        if (moveFile(from, to) == 0) {
            continue;
        }
        if (strcmp(a.from, UPDT_SAS_TOOL) == 0) {
            char command[PATH_MAX * 2 + 16];
            snprintf(command, sizeof(command), "%s -f %s %s", kMv, from, to);
            QARNC_LOG(LOG_ERR, "%s fail.", command);
        } else {
            QARNC_LOG(LOG_ERR, "mv %s to %s/%s fail.", a.from, volume, a.to);
        }
    }
}

// The one line of a checksum file for name (its path field), into line.
bool oneChecksumLine(const char *checksumFile, const char *name, char *line, size_t size)
{
    SzList *lines = QARNCSzListAlloc(0);
    if (lines == nullptr) {
        return false;
    }
    bool ok = QARNCCksumLinesFind(checksumFile, name, 0, &lines) == 1 &&
              static_cast<size_t>(snprintf(line, size, "%s", QARNCSzListGet(lines, 0))) < size;
    QARNCSzListFree(lines);
    return ok;
}

// The patch's line for its archive, made to name the staged file instead:
// the same checksum, size and sample.
bool renamedLine(const char *line, const char *name, char *out, size_t size)
{
    char crc[32], bytes[32], path[256], position[32], sum[32];
    if (sscanf(line, "%31s %31s %255s %31s %31s", crc, bytes, path, position, sum) != 5) {
        return false;
    }
    return static_cast<size_t>(snprintf(out, size, "%s %s %s %s %s", crc, bytes, name, position, sum)) < size;
}

// A patch without its system archive: an earlier run of it that was stopped
// may have moved it to the volume (or decompressed it there) before it wrote
// the volume's line.  The staged file counts only when it checks: the moved
// archive against the patch's own line for it, a decompressed one against
// the volume's line.  0 with its path in staged, or -1.
int takeEarlierStaging(char *staged, size_t size)
{
    const char *dir = gUpdaterSettings.updateDir;
    const char *volume = gUpdaterSettings.volumePath;
    char reference[PATH_MAX];
    char line[512], check[600];
    const char *name = UPDT_STAGED_TGZ;
    snprintf(staged, size, "%s/%s", volume, name);
    bool ok;
    if (exists(staged)) {
        snprintf(reference, sizeof(reference), "%s/%s", dir, kPatchChecksum);
        ok = oneChecksumLine(reference, kArchive, line, sizeof(line)) &&
             renamedLine(line, name, check, sizeof(check));
    } else {
        name = UPDT_STAGED_TAR;
        snprintf(staged, size, "%s/%s", volume, name);
        if (!exists(staged)) {
            QARNC_LOG(LOG_ERR, "%s is neither in %s nor staged on %s", kArchive, dir, volume);
            return -1;
        }
        snprintf(reference, sizeof(reference), "%s/%s", volume, UPDT_STAGED_CHECKSUM);
        ok = oneChecksumLine(reference, name, check, sizeof(check));
    }
    int rc = ok ? QARNCCksumCheckEntry(volume, check) : VelmErrChecksumMismatch;
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "%s does not check against %s [0x%04X]", staged, reference, rc);
        return -1;
    }
    QARNC_LOG(LOG_ERR, "%s was staged by an earlier run and checks against %s", staged, reference);
    return 0;
}

// After a failure the archive belongs in the update directory again: once
// it has gone to the volume, removing the staged files would lose it.
void returnMovedArchive(const char *archive, const char *staged)
{
    if (exists(archive) || !exists(staged)) {
        return;
    }
    if (moveFile(staged, archive) != 0) {
        char command[PATH_MAX * 2 + 16];
        snprintf(command, sizeof(command), "%s -f %s %s", kMv, staged, archive);
        QARNC_LOG(LOG_ERR, "%s fail.", command);
    }
}

}  // namespace

void UPDTRemoveStagedFiles()
{
    static const struct {
        const char *name;
        bool tree;
    } staged[] = {
        {UPDT_STAGED_TAR, false},          {UPDT_STAGED_TGZ, false},
        {"VelmUpgradePackages", true},     {"VelmUpgradeIndexdb.txz", false},
        {"VelmUpgradeVelmhdpackImg.txz", false}, {UPDT_SAS_TOOL, true},
    };
    char path[PATH_MAX];
    for (const auto &s : staged) {
        snprintf(path, sizeof(path), "%s/%s", gUpdaterSettings.volumePath, s.name);
        if (!exists(path)) {
            continue;
        }
        if (s.tree) {
            removeTree(path);
        } else if (unlink(path) != 0) {
            QARNC_LOG(LOG_ERR, "unlink %s fail [%m]", path);
        }
    }
}

int UPDTIsRegularPatchFile(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    // Devices are never opened: an open may act on the device.
    if (!S_ISREG(st.st_mode)) {
        return -1;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? 1 : -1;
}

int UPDTStagePatch(const PatchInfo *patch, int decompress)
{
    if (patch == nullptr || UPDTStopNoticed()) {
        UPDTRemoveStagedFiles();
        return -1;
    }
    const char *dir = gUpdaterSettings.updateDir;
    const char *volume = gUpdaterSettings.volumePath;
    char archive[PATH_MAX];
    snprintf(archive, sizeof(archive), "%s/%s", dir, kArchive);
    char movedTo[PATH_MAX];
    snprintf(movedTo, sizeof(movedTo), "%s/%s", volume, UPDT_STAGED_TGZ);

    char staged[PATH_MAX];
    int rc;
    // Whether a staged archive that stays behind after a failure is this
    // patch's own, to be given back to the update directory.
    bool ours = true;
    int present = UPDTIsRegularPatchFile(archive);
    if (present < 0) {
        QARNC_LOG(LOG_ERR, "%s is not a regular file", archive);
        rc = -1;
    } else if (present == 0) {
        rc = takeEarlierStaging(staged, sizeof(staged));
        ours = rc == 0;
    } else if (shouldDecompress(*patch, decompress)) {
        snprintf(staged, sizeof(staged), "%s/%s", volume, UPDT_STAGED_TAR);
        rc = decompressArchive(*patch, archive, staged);
    } else {
        QARNC_LOG(LOG_ERR, "Move hda1.tgz to %s", UPDT_STAGED_TGZ);
        snprintf(staged, sizeof(staged), "%s", movedTo);
        rc = moveFile(archive, staged);
        if (rc != 0) {
            char command[PATH_MAX * 2 + 32];
            moveLine(command, sizeof(command), archive, staged);
            QARNC_LOG(LOG_ERR, "UPDTExecute(%s) fail.", command);
        }
    }
    if (rc == 0) {
        rc = writeChecksumLine(staged);
    }
    // The last boundary of the run: once the packages move, it completes.
    if (rc == 0 && UPDTStopNoticed()) {
        rc = -1;
    }
    if (rc != 0) {
        if (ours) {
            returnMovedArchive(archive, movedTo);
        }
        UPDTRemoveStagedFiles();
        return -1;
    }
    UPDTProgressSet('C', 70);
    moveOtherArchives();
    return 0;
}
