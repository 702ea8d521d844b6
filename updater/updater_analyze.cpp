// Whether this patch may be installed on this system: the system and patch
// records, the version rules, the space checks, and the mount of the
// installed system's root partition on "/tmpRoot".
#include "disk/disk_sys_device_path.h"
#include "fs.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "updt_analyze.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "volume.h"

#include <cerrno>
#include <cinttypes>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr long long kSysPartitionSpareKB = 10240;
constexpr long long kResizedSysPartitionKB = 361431;

// A key/value file read key by key: the patch's, by its name below the
// update directory's descriptor; the system's, by its path.
struct KeyFile {
    int dir;            // the directory that holds name, or -1: name is a path
    // A file name looked up below dir, or a whole path when dir is -1; only the pointer is held,
    // so the text must outlive the KeyFile.
    const char *name;
    // Hands back the library's result as it is; readKey turns it into 1, 0 or -1.
    int get(const char *key, char *buf, int size) const
    {
        return dir >= 0 ? QARNCFileGetKeyValueAt(dir, name, key, buf, size, 0)
                        : QARNCFileGetKeyValue(name, key, buf, size, 0);
    }
};

// The path is not copied: the buffer it points at must stay unchanged while the KeyFile is used.
KeyFile byPath(const char *path)
{
    return {-1, path};
}

// Reads one key into buf; 1 when it is there, 0 when absent, -1 when the
// file could not be read or the value does not fit.  A key written with an
// empty value ("") is there, but empty.
int readKey(const KeyFile &file, const char *key, char *buf, int size)
{
    // A positive result counts as found, zero as absent, anything below zero as a failure.
    int rc = file.get(key, buf, size);
    if (rc > 0) {
        return 1;
    }
    // An absent or failed key leaves an empty string, so callers may print or test buf whatever
    // happened.
    buf[0] = '\0';
    return rc == 0 ? 0 : -1;
}

// A key that must hold a value: absent and empty alike count as missing.
bool readValue(const KeyFile &file, const char *key, char *buf, int size)
{
    // A line such as unique="" gives readKey 1 with an empty buf, so this returns false.
    return readKey(file, key, buf, size) == 1 && buf[0] != '\0';
}

// One key that must be there; message is logged after the source file and
// the line, and on the system's side followed by " in " and the file's path
// (the patch's messages do not print the path).
struct RequiredKey {
    const char *key;
    char *buf;
    int size;
    const char *message;
    // Only isSize is passed here, on the patch's size keys; the version keys accept any value they
    // read.
    bool (*usable)(const char *value) = nullptr;   // a value that fails counts as missing
};

// Reads the keys in order and stops at the first that is missing; on the
// system's side an empty value counts as missing too (path names the file
// in its lines).
template <size_t N>
bool readRequired(const KeyFile &file, const char *path, const RequiredKey (&keys)[N], bool emptyIsMissing)
{
    // Keys are tried in array order, so only the first missing key is logged and later ones are
    // not read.
    for (const RequiredKey &k : keys) {
        // On the patch's side an empty value is still found here; only a usable check such as
        // isSize can then refuse it.
        bool found = emptyIsMissing ? readValue(file, k.key, k.buf, k.size) : readKey(file, k.key, k.buf, k.size) == 1;
        if (found && k.usable != nullptr && !k.usable(k.buf)) {
            found = false;
        }
        if (!found) {
            if (emptyIsMissing) {
                // QARNC_SITE_ARGS fills the leading "%s:%d" pair.
                syslog(LOG_ERR, "%s:%d %s in %s", QARNC_SITE_ARGS, k.message, path);
            } else {
                syslog(LOG_ERR, "%s:%d %s", QARNC_SITE_ARGS, k.message);
            }
            return false;
        }
    }
    return true;
}

int versionOf(int major, int minor)
{
    // Worked: major 6, minor 2 gives 602; minor 12 gives 612; minor 123 gives 623, since only
    // minor % 100 is kept.
    return major * 100 + minor % 100;
}

int toInt(const char *text)
{
    // Base 10; text that is no number gives 0 and trailing text is ignored, so "6abc" reads as 6.
    return static_cast<int>(strtol(text, nullptr, 10));
}

long long toKB(const char *text)
{
    // No check here: the patch's sizes reach it only after isSize accepted them; strtoll saturates
    // at LLONG_MAX for digits too many.
    return strtoll(text, nullptr, 10);
}

// The release numbers of a VERSION file's texts into the system's or the
// patch's record; false when they name no release (build 0, or a version up
// to 99).
template <typename Info>
bool releaseNumbersSet(Info *info, const char *major, const char *minor, const char *phase, const char *build)
{
    info->major = toInt(major);
    info->minor = toInt(minor);
    info->version = versionOf(info->major, info->minor);
    info->buildphase = toInt(phase);
    info->buildnumber = toInt(build);
    // Worked: major "1", minor "0" gives version 100 and passes; major "0", minor "99" gives 99
    // and fails; build "0" or "x" gives 0 and fails.
    return info->buildnumber != 0 && info->version > 99;
}

// A size in KB is a plain decimal number: a negative one would pass every
// space check, and text that is no number would count as 0.
bool isSize(const char *text)
{
    // An empty value is refused here, since strtoll would read it as 0.
    if (text[0] == '\0') {
        return false;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        // The cast keeps isdigit's argument in range for bytes above 127; signs and blanks fail,
        // so "+5" and "-1" are refused.
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

// Stores the reason under "extramsg" in UPDT_MESSAGE_FILE; a failure is only logged and does not
// change the caller's result.
void writeReason(const char *reason)
{
    // The rewrite keeps the file's owner and mode: only root's own is rewritten.
    if (UPDTReportFileClaim(UPDT_MESSAGE_FILE) != 0 ||
        QARNCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", reason, "%s=\"%s\"\n") < 0) {
        // The error record follows the writer's name without a blank.
        QARNC_LOG(LOG_ERR, "Failed to QARNCFileSetKeyValue[0x%04X %s:%d]", QARNC_ERR_ARGS);
    }
}

// mount and umount keep the installer's standard streams for what they
// say; the paths are absolute, so the working directory does not matter.
constexpr int kExecShowOutput = ExecDefaultFlags & ~ForkStdioNull;

// The analysis's check of the room for the packages (UPDTPackageRoomFind).
bool packageSpaceFits(const PatchInfo &patch)
{
    // Only labels the log lines.
    const char *name = "CheckPackageSize";
    const PackageRoom room = UPDTPackageRoomFind(patch);
    // Only a failed enumeration is logged here; any listing other than Listed makes the check fail
    // below.
    if (room.listing == PackageRoom::NotListed) {
        QARNC_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", QARNCErrGet());
    }
    const bool passed = room.listing == PackageRoom::Listed && room.fits();
    // The volume counts are logged when an internal volume fitted or the check failed.
    if (room.listing == PackageRoom::Listed && (room.found || !passed)) {
        QARNC_LOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", name, room.count,
                  room.external);
    }
    if (room.listing == PackageRoom::Listed && !passed) {
        // Whole megabytes, the last one begun counted.
        const long long neededMB = room.neededKB / 1024 + 1;
        char reason[256];
        // Worked: neededKB 3000 gives 3000 / 1024 = 2, plus 1, so the message asks for 3.00 MB.
        snprintf(reason, sizeof(reason),
                 "Insufficient capacity for update. Please make sure the volume has at least %.2f MB "
                 "available.",
                 static_cast<double>(neededMB));
        writeReason(reason);
    }
    // Logged at LOG_ERR whether it passed (err=0) or not (err=-1).
    QARNC_LOG(LOG_ERR, "%s, err=%d", name, passed ? 0 : -1);
    return passed;
}

}  // namespace

PackageRoom UPDTPackageRoomFind(const PatchInfo &patch)
{
    // Returned as constructed when the list cannot be allocated.
    PackageRoom room;
    SzList *mounts = QARNCSzListAlloc(1024);
    if (mounts == nullptr) {
        return room;
    }
    // The enumeration is given "/volume" and FSAccessReadWrite.
    FSPathFilter filter{"/volume", FSAccessReadWrite};
    if (VELMFSPathEnum(&filter, &mounts) < 0) {
        room.listing = PackageRoom::NotListed;
        QARNCSzListFree(mounts);
        return room;
    }
    room.listing = PackageRoom::Listed;
    // Twice the package extract size: 500000 KB in the patch needs 1000000 KB free.
    if (__builtin_mul_overflow(patch.packageextractsize, 2LL, &room.neededKB)) {
        // More than any volume can hold; a wrapped sum would let it through.
        room.neededKB = patch.packageextractsize < 0 ? LLONG_MIN : LLONG_MAX;
    }
    room.count = mounts->nItem;
    // The loop stops at the first internal volume that fits, so count is every listed path while
    // external counts only those seen before it.
    for (int i = 0; i < room.count && !room.found; ++i) {
        const char *path = QARNCSzListGet(mounts, i);
        int number = 0;
        int type = VolumePathNone;
        // A null entry, a path that does not parse, or any type but internal is counted as
        // external.
        if (path == nullptr || VELMVolumePathParse(path, &number, &type) != 1 || type != VolumePathInternal) {
            ++room.external;
            continue;
        }
        // Bytes to KB, truncated, and strictly greater: 1,024,000,000 bytes free is 1,000,000 KB,
        // which does not fit a need of exactly 1,000,000 KB.
        room.found = static_cast<long long>(VELMFSGetFSAvailSize(path) / 1024) > room.neededKB;
    }
    QARNCSzListFree(mounts);
    return room;
}

int UPDTIsVersionFileUsableAt(int dir, const char *name)
{
    // Looked at through the descriptor it is then read by: no link, nothing
    // but a regular file.
    QARNCFd fd(QARNCFileOpenAt(dir, name, O_RDONLY, S_IFREG));
    struct stat st;
    // Nonzero only when the open succeeded, fstat worked, the file is not empty and its mode
    // passes the mask test.
    return fd && fstat(fd.get(), &st) == 0 && st.st_size != 0 && (st.st_mode & 0xF100) == 0x8100;
}

int UPDTGetSystemInfo(const char *root, SystemInfo *info, int *code)
{
    // code is left untouched when a parameter is null.
    if (root == nullptr || info == nullptr || code == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    *info = SystemInfo{};
    // Worked: root "/tmpRoot" gives "/tmpRoot//etc.defaults/velminfo.conf"; a root too long for
    // 128 bytes is cut.
    char path[128];
    snprintf(path, sizeof(path), "%s/%s", root, "/etc.defaults/velminfo.conf");
    if (!readValue(byPath(path), "unique", info->unique, sizeof(info->unique))) {
        QARNC_LOG(LOG_ERR, "fail to read company in %s", path);
        *code = UpdaterExitSystemUniqueBad;
        return -1;
    }
    // Only an absent or unreadable key falls back to "ORX"; a key present with an empty value
    // leaves osName empty.
    if (readKey(byPath(path), "os_name", info->osName, sizeof(info->osName)) != 1) {
        snprintf(info->osName, sizeof(info->osName), "%s", "ORX");
    }

    snprintf(path, sizeof(path), "%s/%s", root, "/etc.defaults/VERSION");
    // Each buffer bounds its value: a major version longer than four characters does not fit,
    // reads as -1 and counts as missing.
    char major[5], minor[5], phase[17], build[9];
    const RequiredKey required[] = {
        {"majorversion", major, sizeof(major), "fail to read major version"},
        {"minorversion", minor, sizeof(minor), "fail to read minor version"},
        {"buildphase", phase, sizeof(phase), "fail to read buildphase"},
    };
    if (!readRequired(byPath(path), path, required, true)) {
        *code = UpdaterExitSystemVersionBad;
        return -1;
    }
    // Optional: an absent key leaves productversion empty, and even a read failure is only logged.
    if (readKey(byPath(path), "productversion", info->productversion, sizeof(info->productversion)) < 0) {
        QARNC_LOG(LOG_ERR, "fail to read porduct version in %s", path);
    }
    // An empty buildnumber passes here but reads as 0, which releaseNumbersSet refuses.
    if (readKey(byPath(path), "buildnumber", build, sizeof(build)) != 1) {
        QARNC_LOG(LOG_ERR, "fail to read buildnumber in %s", path);
        *code = UpdaterExitSystemVersionBad;
        return -1;
    }
    if (!releaseNumbersSet(info, major, minor, phase, build)) {
        QARNC_LOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major, minor);
        *code = UpdaterExitSystemVersionBad;
        return -1;
    }
    return 0;
}

int UPDTGetPatchInfoAt(int dir, const char *shown, PatchInfo *info, int *code)
{
    // dir is not checked here but below, together with the VERSION file.
    if (shown == nullptr || info == nullptr || code == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    *info = PatchInfo{};
    // path is only for log lines; every read goes through dir.
    char path[512];
    snprintf(path, sizeof(path), "%s/%s", shown, "VERSION");
    const KeyFile version{dir, "VERSION"};
    // A negative dir, as when UPDTGetPatchInfo's open failed, is refused with the same code as an
    // unusable file.
    if (dir < 0 || !UPDTIsVersionFileUsableAt(dir, version.name)) {
        QARNC_LOG(LOG_ERR, "the file [%s]", path);
        *code = UpdaterExitPatchVersionBad;
        return -1;
    }
    // Unlike the system's side, an empty unique is accepted here; UPDTAnalyze later compares it
    // with the system's.
    if (readKey(version, "unique", info->unique, sizeof(info->unique)) != 1) {
        *code = UpdaterExitPatchUniqueMissing;
        return -1;
    }
    char major[5], minor[5], phase[17], build[9], extract[128], package[128], indexdb[128], hdpack[128];
    const RequiredKey before[] = {
        {"majorversion", major, sizeof(major), "Fail to read new major version"},
        {"minorversion", minor, sizeof(minor), "Fail to read new minor version"},
        {"buildphase", phase, sizeof(phase), "Fail to read new build phase"},
    };
    const RequiredKey after[] = {
        {"buildnumber", build, sizeof(build), "Fail to read new build number"},
        {"extractsize", extract, sizeof(extract), "Fail to get patch size", isSize},
        {"packageextractsize", package, sizeof(package), "Fail to get package size", isSize},
        {"indexdbextractsize", indexdb, sizeof(indexdb), "Fail to get indexdb size", isSize},
        {"velmhdpackimgextractsize", hdpack, sizeof(hdpack), "Fail to get velmhdpack size", isSize},
    };
    // The keys are split in two so that productversion is read between them.
    if (!readRequired(version, path, before, false)) {
        *code = UpdaterExitPatchVersionBad;
        return -1;
    }
    if (readKey(version, "productversion", info->productversion, sizeof(info->productversion)) < 0) {
        QARNC_LOG(LOG_ERR, "Fail to read new product version");
    }
    // After this every size text is a plain digit string, so toKB below never sees a sign or an
    // empty value.
    if (!readRequired(version, path, after, false)) {
        *code = UpdaterExitPatchVersionBad;
        return -1;
    }
    // All four sizes are in KB.
    info->extractsize = toKB(extract);
    info->packageextractsize = toKB(package);
    info->indexdbextractsize = toKB(indexdb);
    info->velmhdpackimgextractsize = toKB(hdpack);
    if (!releaseNumbersSet(info, major, minor, phase, build)) {
        QARNC_LOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", path, build, major, minor);
        *code = UpdaterExitPatchVersionBad;
        return -1;
    }
    return 0;
}

int UPDTGetPatchInfo(const char *dir, PatchInfo *info, int *code)
{
    if (dir == nullptr || info == nullptr || code == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    // Opened once: every key is then read below the directory it found.
    QARNCFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed open is not checked here; UPDTGetPatchInfoAt refuses a negative dir with
    // UpdaterExitPatchVersionBad.
    return UPDTGetPatchInfoAt(fd.get(), dir, info, code);
}

int UPDTCheckVersion(const SystemInfo *sys, const PatchInfo *patch, int netInstall, int downgradeOnly, int *code)
{
    if (sys == nullptr || patch == nullptr || code == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    // Either side with major version 1 or less is refused before any build is compared.
    if (sys->major <= 1 || patch->major <= 1) {
        QARNC_LOG(LOG_ERR, "orgMajorVersion=%d, patch version: %d", sys->major, patch->major);
        *code = UpdaterExitMajorTooOld;
        return -1;
    }
    // Net installs skip this; otherwise the first matching branch names the step: version 402 asks
    // for 4.3, version 602 with build 5000 asks for 5.2-5565.
    if (!netInstall && sys->buildnumber <= 7320) {
        QARNC_LOG(LOG_ERR, "orgORXVersion=%d", sys->version);
        const char *reason;
        if (sys->version <= 200) {
            reason = "Please upgrade to ORX 2.1 first.";
        } else if (sys->version <= 402) {
            reason = "Please upgrade to ORX 4.3 first.";
        } else if (sys->version <= 499) {
            reason = "Please upgrade to ORX 5.0 first.";
        } else if (sys->buildnumber <= 5564) {
            reason = "Please upgrade to ORX 5.2-5565 first.";
        } else {
            reason = "Please upgrade to ORX 6.0-7321 first.";
        }
        writeReason(reason);
        *code = UpdaterExitIntermediateFirst;
        return -1;
    }
    QARNC_LOG(LOG_ERR, "orgBuildNumber = %d, newBuildNumber=%d", sys->buildnumber, patch->buildnumber);
    // Net installs and downgrade-only checks accept an equal build: system 25556 and patch 25556
    // pass there but are refused otherwise.
    bool refused = (netInstall || downgradeOnly) ? patch->buildnumber < sys->buildnumber
                                                 : patch->buildnumber <= sys->buildnumber;
    if (refused) {
        *code = UpdaterExitBuildNotNewer;
        return -1;
    }
    char line[256];
    // An absent productversion selects the numeric form, such as "Upgrade from version 6.2.0.25556
    // to version ...".
    if (sys->productversion[0] != '\0') {
        snprintf(line, sizeof(line), "Upgrade from version %s.%d to version %s.%d", sys->productversion,
                 sys->buildnumber, patch->productversion, patch->buildnumber);
    } else {
        snprintf(line, sizeof(line), "Upgrade from version %d.%d.%d.%d to version %s.%d", sys->major, sys->minor,
                 sys->buildphase, sys->buildnumber, patch->productversion, patch->buildnumber);
    }
    UPDTLogAppend(line);
    return 0;
}

long long RCPartitionConfigs(int number, const char *disk, unsigned long long *start, unsigned *type)
{
    // Partition numbers start at 1; zero, negatives and a null disk give -1.
    if (number <= 0 || disk == nullptr) {
        return -1;
    }
    // "sata1" and "/dev/sata1" both become "/dev/sata1" below.
    if (strncmp(disk, "/dev/", 5) == 0) {
        disk += 5;
    }
    char partArg[32], devArg[256];
    snprintf(partArg, sizeof(partArg), "-N%d", number);
    snprintf(devArg, sizeof(devArg), "/dev/%s", disk);
    FILE *fp = QARNCPopen("/sbin/sfdisk", "r", "-l", "-uS", partArg, devArg, nullptr);
    if (fp == nullptr) {
        return -1;
    }
    long long size = -1;
    char line[256];
    // Only the first output line is parsed; no output at all leaves -1.
    if (fgets(line, sizeof(line), fp) != nullptr) {
        size = UPDTParsePartitionLine(line, start, type);
    }
    QARNCPclose(fp);
    return size;
}

long long UPDTParsePartitionLine(const char *line, unsigned long long *start, unsigned *type)
{
    // device, start sector, size in sectors, type (hexadecimal) followed by a blank
    const char *p = line;
    // Each field points into line; lengths bound it, since nothing is terminated.
    const char *fields[4];
    size_t lengths[4];
    for (int i = 0; i < 4; ++i) {
        // Blanks before each field are skipped; a field of length 0 means the line ended too
        // early.
        p += strspn(p, " \t");
        size_t n = strcspn(p, " \t\n");
        if (n == 0) {
            return -1;
        }
        fields[i] = p;
        lengths[i] = n;
        p += n;
    }
    // The type must be followed by a blank: "/dev/sata1p1 2048 4980480 83 \n" gives start 2048,
    // size 4980480, type 0x83, but the same line without the blank before "\n" gives -1.
    if (*p != ' ' && *p != '\t') {
        return -1;
    }
    // Plain numbers only: strtoull and strtoul would take a sign (and wrap a
    // negative number round) and give their largest value for one that is
    // out of range.
    auto plain = [](const char *field, bool hex) {
        return hex ? isxdigit(static_cast<unsigned char>(field[0])) : isdigit(static_cast<unsigned char>(field[0]));
    };
    // The first character decides: a sign or a blank refuses the field before any conversion.
    if (!plain(fields[1], false) || !plain(fields[2], false) || !plain(fields[3], true)) {
        return -1;
    }
    char *end;
    // errno is cleared once for all three conversions; any ERANGE returns at once, so none carries
    // over.
    errno = 0;
    unsigned long long first = strtoull(fields[1], &end, 10);
    if (end != fields[1] + lengths[1] || errno == ERANGE) {
        return -1;
    }
    long long size = strtoll(fields[2], &end, 10);
    if (end != fields[2] + lengths[2] || errno == ERANGE) {
        return -1;
    }
    unsigned long kind = strtoul(fields[3], &end, 16);
    // The bound matters where unsigned long is wider than unsigned: the narrowing below would cut
    // the value.
    if (end != fields[3] + lengths[3] || errno == ERANGE || kind > UINT_MAX) {
        return -1;
    }
    // start and type are written only on success; every failure leaves them as they were.
    if (start != nullptr) {
        *start = first;
    }
    if (type != nullptr) {
        *type = static_cast<unsigned>(kind);
    }
    return size;
}

int UPDTIsSysPartitionResizable(long long sectors)
{
    // QARNCConfIsAliOrx selects partition 7, otherwise 3.
    int number = QARNCConfIsAliOrx() ? 7 : 3;
    unsigned long long start = 0;
    unsigned type = 0;
    // The log line names p3 whichever partition number was queried.
    if (RCPartitionConfigs(number, "/dev/sata1", &start, &type) < 0) {
        QARNC_LOG(LOG_ERR, "RCPartitionConfigs(/dev/sata1p3) failed");
        return 0;
    }
    // The partition must start above sector 1333331 for a resize.
    if (start <= 1333331) {
        QARNC_LOG(LOG_ERR, "System Partition is not resizeable. (%llu)", start);
        return 0;
    }
    // Only these two sector counts qualify; any other size returns 0 even when the start passed.
    return sectors == 530082 || sectors == 273042;
}

int UPDTCheckSysPartitionSize(long long extractKB)
{
    long long required = 0;
    // Worked: an extract size of 200000 KB needs 210240 KB on the system partition.
    if (__builtin_add_overflow(extractKB, kSysPartitionSpareKB, &required)) {
        required = LLONG_MAX;   // never fits; a wrapped sum would let it through
    }
    unsigned long sizeKB = 0;
    // With RAID support the size is that of /dev/md0 as a whole, read in bytes.
    if (QARNCConfSupportRaid()) {
        const char *dev = "/dev/md0";
        QARNCFd fd(open(dev, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            QARNC_LOG(LOG_ERR, "Failed to open [%s]", dev);
            // A failure returns 0, the same as a partition that is too small.
            return 0;
        }
        uint64_t bytes = 0;
        if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        sizeKB = bytes / 1024;
    } else {
        int number = QARNCConfIsAliOrx() ? 5 : 1;
        unsigned long long start = 0;
        unsigned type = 0;
        // The system partition is 5 under QARNCConfIsAliOrx, otherwise 1; its size comes back in
        // sectors.
        long long sectors = RCPartitionConfigs(number, "/dev/sata1", &start, &type);
        if (sectors < 0) {
            QARNC_LOG(LOG_ERR, "RCPartitionConfigs(/dev/sata1p1) failed");
            return 0;
        }
        // Sectors halve to KB: 4980480 sectors give 2490240 KB, unless the resize test picks the
        // fixed size.
        sizeKB = UPDTIsSysPartitionResizable(sectors) ? kResizedSysPartitionKB : sectors / 2;
    }
    if (static_cast<long long>(sizeKB) < required) {
        QARNC_LOG(LOG_ERR, "System Partition is not sufficient. (%lu < %lld)", sizeKB, required);
        return 0;
    }
    return 1;
}

int UPDTMountRootPartition(const char *device)
{
    const char *mountPoint = UPDT_ROOT_MOUNT;
    // mkdir -p succeeds when the directory already exists.
    int rc = QARNCExecl("/bin/mkdir", ExecDefaultFlags, "-p", mountPoint, static_cast<const char *>(nullptr));
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "fail to make directory :%s", mountPoint);
        return rc;
    }
    FSInfo *fs = nullptr;
    // Only the same device string at the mount point counts as mounted; another device there falls
    // through to a mount over it.
    if (VELMFSInfoGet(mountPoint, &fs) > 0 && fs != nullptr && strcmp(fs->device, device) == 0) {
        QARNC_LOG(LOG_ERR, "already mounted. dev=%s, path=%s", device, mountPoint);
        VELMFSInfoFree(fs);
        return 0;
    }
    VELMFSInfoFree(fs);
    // kExecShowOutput lets mount's messages reach the installer's streams.
    int status = QARNCExecl("/bin/mount", kExecShowOutput, device, mountPoint, static_cast<const char *>(nullptr));
    if (status != 0) {
        QARNC_LOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", device, mountPoint);
        return status;
    }
    return 0;
}

int UPDTUmount(const char *path)
{
    // A net install unmounts with -f, any other run with -R.
    return QARNCExecl("/bin/umount", kExecShowOutput, gUpdaterSettings.netInstall ? "-f" : "-R", path,
                      static_cast<const char *>(nullptr));
}

int UPDTAnalyze(int dir, const char *shown, int netInstall, PatchInfo *patch, SystemInfo *system)
{
    // Filled by the callees with the exit code of the step that failed.
    int code = 0;
    SystemInfo sys;
    *patch = PatchInfo{};
    // On a net install every return unmounts the root mount, also before anything was mounted; the
    // umount result is ignored.
    auto finish = [&](int result) {
        if (netInstall) {
            UPDTUmount(UPDT_ROOT_MOUNT);
        }
        return result;
    };
    // The patch is read through the update directory's descriptor, whatever
    // happens to its path.
    if (UPDTGetPatchInfoAt(dir, shown, patch, &code) != 0) {
        return finish(code);
    }
    // The partition check uses the patch's extractsize, so it runs after the patch record is read
    // and before the system's.
    if (!UPDTCheckSysPartitionSize(patch->extractsize)) {
        writeReason("System volume is insufficient to extract upgrade patch, please backup all files and restore to "
                    "factory default.");
        return finish(UpdaterExitNoSpace);
    }
    if (UPDTGetSystemInfo("/", &sys, &code) != 0) {
        return finish(code);
    }
    *system = sys;
    // downgradeOnly 0: the running system needs a strictly newer build unless this is a net
    // install.
    if (UPDTCheckVersion(&sys, patch, netInstall, 0, &code) != 0) {
        return finish(code);
    }
    // At most 128 characters are compared.
    if (strncmp(sys.unique, patch->unique, 128) != 0) {
        QARNC_LOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", sys.unique, patch->unique);
        return finish(UpdaterExitUniqueMismatch);
    }
    // The package room is checked only for systems whose build is 7277 or below.
    if (sys.buildnumber <= 7277 && !packageSpaceFits(*patch)) {
        return finish(UpdaterExitNoSpace);
    }
    if (netInstall) {
        char device[32] = "";
        // device starts empty and is filled by the lookup.
        VELMDiskSysDevicePathGet(device, sizeof(device));
        if (UPDTMountRootPartition(device) != 0) {
            QARNC_LOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT);
            return finish(UpdaterExitMountRootFailed);
        }
        SystemInfo disk;
        // The installed disk's record is checked with downgradeOnly 1, so an equal build passes; a
        // disk whose record cannot be read is not compared and the analysis goes on.
        if (UPDTGetSystemInfo(UPDT_ROOT_MOUNT, &disk, &code) == 0 &&
            UPDTCheckVersion(&disk, patch, netInstall, 1, &code) != 0) {
            return finish(code);
        }
    }
    return finish(0);
}

// Returns -1, 0 or 1 as a sorts before, equal to or after b.
int UPDTCompareBuildPhase(const char *a, const char *b)
{
    // A null side counts as equal.
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // An empty phase sorts below any non-empty one.
    if (a[0] == '\0' && b[0] != '\0') {
        return -1;
    }
    if (b[0] == '\0' && a[0] != '\0') {
        return 1;
    }
    // strtok_r writes into its text, so each side is copied first; values beyond 31 characters are
    // cut.
    char left[32], right[32];
    snprintf(left, sizeof(left), "%s", a);
    snprintf(right, sizeof(right), "%s", b);
    // A number counts as itself; alpha, beta and rc count as -30, -20 and -10; any other word, and
    // "0", count as 0.
    auto value = [](const char *component) {
        int n = static_cast<int>(strtol(component, nullptr, 10));
        if (n != 0) {
            return n;
        }
        if (strcasecmp(component, "alpha") == 0) {
            return -30;
        }
        if (strcasecmp(component, "beta") == 0) {
            return -20;
        }
        if (strcasecmp(component, "rc") == 0) {
            return -10;
        }
        return 0;
    };
    char *saveLeft = nullptr, *saveRight = nullptr;
    char *x = strtok_r(left, ".", &saveLeft);
    char *y = strtok_r(right, ".", &saveRight);
    // Worked: "1.beta" against "1.rc" compares 1 with 1, then -20 with -10, giving -1.
    while (x != nullptr && y != nullptr) {
        int vx = value(x), vy = value(y);
        if (vx != vy) {
            return vx > vy ? 1 : -1;
        }
        x = strtok_r(nullptr, ".", &saveLeft);
        y = strtok_r(nullptr, ".", &saveRight);
    }
    // Otherwise the side with components left wins: "1.0" against "1" gives 1.
    if (x == nullptr && y == nullptr) {
        return 0;
    }
    return x != nullptr ? 1 : -1;
}
