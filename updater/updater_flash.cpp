// Boot flash patching for models that boot from raw flash: planning which
// partitions a patch renews and whether they fit, backing the partitions
// up, moving spare blocks to partitions that grow, reformatting the maker's
// flash, writing the images and rolling back, and block-wise copy and
// compare with progress.
//
// Every command runs with an argument vector, never through a shell: the
// update directory and the partition names stay names whatever characters
// they hold.  The texts logged still show each command as a line.  What the
// routines of one patching share (the partition and working tables, the
// erase block size, the bytes done) is the caller's FlashPatch, passed to
// each: nothing of it is kept here.
#include "boot/boot.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"
#include "updt_boot.h"
#include "updt_flash.h"
#include "updt_report.h"
#include "updt_settings.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The source name the messages of the block routines carry.
constexpr char kSource[] = "updater";
// The whole flash device: its checksum is the reference for the boot loader image, and the maker's
// format, partition and layout requests all go to it.
constexpr char kMtdWhole[] = "/dev/mtd0";
// Compared against both the partition name and the patch file name, so the boot loader is
// recognised under either.
constexpr char kRedBootImage[] = "RedBoot.msys";

// A directory entry's name as a string (16 bytes without NUL when full).
std::string entryName(const FlashDirEntry &e)
{
    // Comparisons with names such as "FIS directory" then go through std::string and never read
    // past the field.
    return std::string(e.name, strnlen(e.name, sizeof(e.name)));
}

const char *updateDir()
{
    // An empty setting means the current working directory, so backup paths resolve from wherever
    // the installer runs.
    return gUpdaterSettings.updateDir[0] != '\0' ? gUpdaterSettings.updateDir : ".";
}

std::string backupPath(const std::string &name)
{
    // Backups, patching and rollback all build the path here, so they agree on it: the name
    // "kernel" gives "<update dir>/<backup dir>/mtd_kernel".
    return std::string(updateDir()) + "/" + UPDT_FLASH_BACKUP_DIR + "/mtd_" + name;
}

bool fileExists(const std::string &path)
{
    struct stat st;
    // Only whether stat succeeds counts: any kind of entry passes, and a symbolic link passes only
    // when its target exists.
    return stat(path.c_str(), &st) == 0;
}

// Whole blocks the data needs (rounded up) and the partition holds (down).
int64_t blocksFor(uint64_t bytes, unsigned erase)
{
    // The caller keeps erase non-zero. Example with 65536-byte blocks: 65537 bytes need 2 blocks,
    // 65536 need 1, and 0 bytes need none.
    return static_cast<int64_t>((bytes + erase - 1) / erase);
}

int64_t blocksIn(uint64_t bytes, unsigned erase)
{
    // A partial block at the end is not counted: 196608 bytes hold 3 blocks of 65536, and 200000
    // bytes hold 3 as well.
    return static_cast<int64_t>(bytes / erase);
}

// One command as the update routines judge it: logged when it fails, in the
// installer's one form of a failed command (which names the runner the
// form comes from), 0 only for exit status 0.
int execFailed(const std::string &line, int rc)
{
    // Both __LINE__ values give this line, not the caller's. The return is always -1, so callers
    // can return it directly.
    syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", kSource, __LINE__, "UPDTExecute",
           __LINE__, line.c_str(), rc);
    return -1;
}

int runDd(const std::string &line, const std::string &in, const std::string &out)
{
    std::string inArg = "if=" + in;
    std::string outArg = "of=" + out;
    // Each path is one argument behind its if= or of= prefix, so spaces or quotes stay part of the
    // name; the block size matches the text ddLine builds.
    int rc = QARNCExecl("/bin/dd", ExecInPlaceFlags, inArg.c_str(), outArg.c_str(), "bs=16384",
                        static_cast<const char *>(nullptr));
    return rc == 0 ? 0 : execFailed(line, rc);
}

std::string ddLine(const std::string &in, const std::string &out)
{
    // Text for the logs only: the quotes show where each name starts and ends, and nothing parses
    // it.
    return "/bin/dd if=\"" + in + "\" of=\"" + out + "\" bs=16384";
}

void progressAfter(FlashPatch &flash, size_t bytes)
{
    // doneBytes grows even without a total, so it stays the sum of bytes copied or compared since
    // UPDTFlashTotalSet.
    flash.doneBytes += bytes;
    // Without a total there is nothing to measure against.
    if (flash.totalBytes == 0) {
        return;
    }
    // Maps bytes onto 60..100, multiplying before dividing so small steps still register: total
    // 1000 and done 250 give 60 + 250*40/1000 = 70.
    UPDTProgressSet('P', static_cast<int>(60 + flash.doneBytes * 40 / flash.totalBytes));
}

// Reads until the buffer is full or the file ends; a read error is -1, never
// the end of the file.
ssize_t readBlock(int fd, char *buf, size_t size)
{
    size_t got = 0;
    // One read may return less than asked on a device, so a block is gathered from several reads;
    // a short read is not taken for the end, and the compare sees equal blocks.
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0) {
            // A read interrupted by a signal is retried instead of failing the pass.
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            // End of file: what was gathered so far is returned, possibly 0, which blockPass takes
            // as the end of the source.
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool writeBlock(int fd, const char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buf + done, size - done);
        // As with the read, an interrupted write is retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that reports 0 bytes makes no progress, so it counts as a failure rather than
        // being looped on.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The copy's and the compare's lines name the routine and the line of the
// call that failed ("updater:LINE(UPDTCopyFile) open [...] error: ..."),
// with errno as the call left it.
void blockCallFailed(int line, const char *fn, const char *call, const char *path)
{
    // errno is saved first, before strerror or syslog can change it.
    int e = errno;
    syslog(LOG_ERR, "%s:%d(%s) %s [%s] error: (%d) %s.", kSource, line, fn, call, path, e, strerror(e));
}

// The file at path opened for the copy or the compare, or none (logged).
QARNCFd blockOpen(int line, const char *fn, const char *path, int flags)
{
    // O_CLOEXEC keeps the descriptor out of the dd and cp children started in this file; the
    // QARNCFd closes it on every return.
    QARNCFd fd(open(path, flags | O_CLOEXEC));
    if (!fd) {
        blockCallFailed(line, fn, "open", path);
    }
    return fd;
}

// A buffer of size bytes from malloc, or NULL (logged).
char *blockBuffer(int line, const char *fn, size_t size)
{
    // The caller frees the buffer with free on every path once the pass is over.
    char *buf = static_cast<char *>(malloc(size));
    if (buf == nullptr) {
        int e = errno;
        syslog(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", kSource, line, fn, static_cast<ssize_t>(size), e,
               strerror(e));
    }
    return buf;
}

// The source ended after got bytes, before the expected ones.
void blockSourceShort(int line, const char *fn, const char *path, long got, long expected)
{
    // errno is whatever the last read left; with clearErrno set, a file that simply ended shows 0
    // here.
    int e = errno;
    syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %ld bytes, %ld bytes needed: (%d) %s.", kSource, line, fn, path, got,
           expected, e, strerror(e));
}

// One pass of the copy or the compare over the source in (named src),
// block by block into buf: each block goes to take (the write, or the
// compare, which logs its own failure) and is then counted in the progress.
// 0 once the source ends after at least expected bytes; -1 when a read or
// take fails or the source ends short.  clearErrno: errno is cleared before
// each read, so that a source that ends short shows no older one.
template <typename Take>
int blockPass(FlashPatch &flash, const char *fn, int in, const char *src, long expected, char *buf, size_t blockSize,
              bool clearErrno, Take take)
{
    // done counts only bytes that take accepted, and it is handed to take as the offset of the
    // block being handled.
    long done = 0;
    for (;;) {
        if (clearErrno) {
            errno = 0;
        }
        ssize_t n = readBlock(in, buf, blockSize);
        if (n < 0) {
            blockCallFailed(__LINE__, fn, "read file", src);
            return -1;
        }
        if (n == 0) {
            // Example: expected 1000, and the source gives 600 bytes, then ends: logs 600 of 1000
            // and fails. A longer source is read to its end and succeeds.
            if (done < expected) {
                blockSourceShort(__LINE__, fn, src, done, expected);
                return -1;
            }
            return 0;
        }
        // take sees the block before done moves on, so its offset argument is the block's first
        // byte.
        if (!take(static_cast<size_t>(n), done)) {
            return -1;
        }
        done += n;
        // Progress counts a block only after take has accepted it.
        progressAfter(flash, static_cast<size_t>(n));
    }
}

// The checksum of "RedBoot.msys" padded with 0xFF to the whole flash equals
// the flash's own: then it need not be written.  The padded copy is a
// private temporary file, removed in every case.
bool redBootUnchanged(const char *image)
{
    // 32 bytes fit the %31s width with which UPDTGetFileCksum reads each word.
    char flashSum[32] = "", flashSize[32] = "";
    if (UPDTGetFileCksum(kMtdWhole, flashSum, flashSize) != 0 || flashSum[0] == '\0') {
        return true;   // nothing to compare against: the flash is left as it is
    }
    // mkstemp replaces the six X's in place, so temp then holds the real name that cp, open and
    // unlink use.
    char temp[] = "/tmp/imgbuff.XXXXXX";
    // The private name is made here; cp writes the copy into it.
    if (!QARNCFd(mkstemp(temp))) {
        syslog(LOG_ERR, "%s:%d fail to open %s", kSource, __LINE__, temp);
        return true;
    }
    bool unchanged = true;
    // "--" keeps an image name that starts with a dash from being read as an option.
    int rc = QARNCExecl("/bin/cp", ExecInPlaceFlags, "--", image, temp, static_cast<const char *>(nullptr));
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", kSource, __LINE__,
               image, rc);
        unchanged = false;
    } else if (QARNCFd fd(open(temp, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); !fd) {
        syslog(LOG_ERR, "%s:%d fail to open %s", kSource, __LINE__, temp);
    } else {
        struct stat st;
        // flashSize is cksum's decimal byte count of the whole flash; text that does not parse
        // gives 0, and then no padding is written.
        long long target = strtoll(flashSize, nullptr, 10);
        bool padded = fstat(fd.get(), &st) == 0;
        char pad[4096];
        memset(pad, 0xFF, sizeof(pad));
        // Example: a flash of 8388608 bytes and an image of 300000 leave 8088608 bytes to pad,
        // written 4096 at a time with a last piece of 3104. An image as large as the flash gets
        // none.
        for (long long left = padded ? target - st.st_size : 0; padded && left > 0;) {
            size_t n = left < static_cast<long long>(sizeof(pad)) ? static_cast<size_t>(left) : sizeof(pad);
            padded = writeBlock(fd.get(), pad, n);
            left -= static_cast<long long>(n);
        }
        // The close is checked as well, since a failure it reports would leave the padded copy
        // short.
        padded = fd.close() == 0 && padded;
        char imageSum[32] = "", imageSize[32] = "";
        if (!padded) {
            syslog(LOG_ERR, "%s:%d fail to open %s", kSource, __LINE__, temp);
        } else if (UPDTGetFileCksum(temp, imageSum, imageSize) == 0 && imageSum[0] != '\0' &&
                   strcmp(imageSum, flashSum) != 0) {
            unchanged = false;
        }
    }
    // Removed on every path once mkstemp has succeeded, including a failed copy or padding.
    unlink(temp);
    return unchanged;
}

void logPlan(const char *label, const BootFileRecord &r, int64_t nblock)
{
    // One line per partition with its start, partition size, data length, blocks needed, spare
    // blocks and whether it is written.
    syslog(LOG_ERR,
           "PATCHINFO: %s[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] balance[%d] "
           "fneedupdate[%d]",
           label, r.name, r.patchFile, r.startAddress, static_cast<int>(r.partitionSize),
           static_cast<unsigned long>(r.size), static_cast<int>(nblock), r.spareBlocks, r.needUpdate);
}

// The eight block counts of a layout of partition sizes (rounded up).
void blockCounts(const uint32_t sizes[UPDTMSysPartitionCount], uint32_t counts[UPDTMSysPartitionCount])
{
    // A size that runs one byte into a block counts that block whole, so a partition is always
    // given room for all its bytes.
    for (int i = 0; i < UPDTMSysPartitionCount; ++i) {
        counts[i] = static_cast<uint32_t>(blocksFor(sizes[i], UPDTMSysEraseBlock));
    }
}

// The boot loader's image never gives blocks, by partition or file name.
bool mayGive(const BootFileRecord &r)
{
    // Fixed partitions never give either, so ErrUPDTAdjustPartitionSize only takes blocks from
    // movable partitions that are not the boot loader.
    return !UPDTIsFixedPartition(r.name) && strcmp(r.name, kRedBootImage) != 0 &&
           strcmp(r.patchFile, kRedBootImage) != 0;
}

}  // namespace

int UPDTFlashPartitionTableSet(FlashPatch &flash, const char *const names[], const char *const devices[], int count)
{
    // With count 0 the arrays may be null, and the table ends empty.
    if (count < 0 || count > UPDTFlashPartitionMax || (count > 0 && (names == nullptr || devices == nullptr))) {
        syslog(LOG_ERR, "%s(%d): parameter error", "UPDTFlashPartitionTableSet", __LINE__);
        return -1;
    }
    // Cleared first, so a table set earlier leaves no stale entries behind.
    memset(flash.partitions, 0, sizeof(flash.partitions));
    flash.partitionCount = 0;
    // A null or empty name ends the table early, and partitionCount counts only the entries before
    // it: names {"a","","b"} with count 3 give a count of 1.
    for (int i = 0; i < count && names[i] != nullptr && names[i][0] != '\0'; ++i) {
        FlashPatch::Partition &p = flash.partitions[i];
        // Each name and device must fit with its NUL. One too long rejects the whole table, which
        // is cleared again so no half-filled table remains.
        if (devices[i] == nullptr || strlen(names[i]) >= sizeof(p.name) || strlen(devices[i]) >= sizeof(p.device)) {
            syslog(LOG_ERR, "%s(%d): parameter error", "UPDTFlashPartitionTableSet", __LINE__);
            memset(flash.partitions, 0, sizeof(flash.partitions));
            flash.partitionCount = 0;
            return -1;
        }
        snprintf(p.name, sizeof(p.name), "%s", names[i]);
        snprintf(p.device, sizeof(p.device), "%s", devices[i]);
        flash.partitionCount = i + 1;
    }
    return 0;
}

void UPDTFlashTableSet(FlashPatch &flash, BootFileRecord *records, int count)
{
    // Only the pointer is kept: the records stay the caller's and must outlive the patching. A
    // null pointer or a count below 1 gives zero records.
    flash.records = records;
    flash.recordCount = records != nullptr && count > 0 ? count : 0;
}

void UPDTFlashTotalSet(FlashPatch &flash, uint64_t bytes)
{
    // Resets the bytes done, so the progress of a new pass starts again at 60.
    flash.totalBytes = bytes;
    flash.doneBytes = 0;
}

const char *SzUPDTGetDeviceByName(const FlashPatch &flash, const char *name)
{
    if (name == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", "SzUPDTGetDeviceByName", __LINE__);
        return nullptr;
    }
    // Linear search in which the first match wins when names repeat; the pointer returned stays
    // valid until the table is set again.
    for (int i = 0; i < flash.partitionCount; ++i) {
        if (strcmp(flash.partitions[i].name, name) == 0) {
            return flash.partitions[i].device;
        }
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", "SzUPDTGetDeviceByName", __LINE__, name);
    return nullptr;
}

int GetIdxByName(const char *name, const FlashDirEntry *entries, int count)
{
    if (name == nullptr || entries == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", "GetIdxByName", __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        // entryName bounds the name, so entries that fill their field without a NUL still compare
        // correctly; the first match wins.
        if (entryName(entries[i]) == name) {
            return i;
        }
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", "GetIdxByName", __LINE__, name);
    return -1;
}

int UPDTGetFileCksum(const char *path, char *cksum, char *size)
{
    if (path == nullptr || cksum == nullptr || size == nullptr) {
        return -1;
    }
    cksum[0] = '\0';
    size[0] = '\0';
    // cksum is started from an argument vector, so the path reaches it as one argument; the
    // const_cast only fits the exec interface.
    char *argv[] = {const_cast<char *>("/usr/bin/cksum"), const_cast<char *>(path), nullptr};
    FILE *fp = QARNCPopenArgv("/usr/bin/cksum", "re", argv);
    if (fp == nullptr) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", path);
        return -1;
    }
    // cksum prints the checksum, then the byte count, then the name. The first two words are read,
    // each at most 31 characters to fit the 32-byte buffers.
    if (fscanf(fp, "%31s", cksum) != 1) {
        cksum[0] = '\0';
        syslog(LOG_ERR, "%s:%d Fail to get checksum, err=%m", kSource, __LINE__);
    }
    if (fscanf(fp, "%31s", size) != 1) {
        size[0] = '\0';
        syslog(LOG_ERR, "%s:%d Fail to get file size, err=%m", kSource, __LINE__);
    }
    QARNCPclose(fp);
    // Returns 0 even when a word could not be read; callers check for an empty cksum, as
    // redBootUnchanged does.
    return 0;
}

int UPDTIsFixedPartition(const char *name)
{
    if (name == nullptr) {
        return 0;
    }
    // These three partitions never give blocks, and the layout pass never moves or resizes them.
    return strcmp(name, "vendor") == 0 || strcmp(name, "RedBoot Config") == 0 || strcmp(name, "FIS directory") == 0
               ? 1
               : 0;
}

int UPDTInitPatchInfo(FlashPatch &flash, const FlashDirEntry *entries, int count)
{
    if (entries == nullptr || count < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", "UPDTInitPatchInfo", __LINE__);
        return -1;
    }
    // The erase block size is read from the FIS directory partition's device, so the partition
    // table must be set before this call.
    const char *device = SzUPDTGetDeviceByName(flash, "FIS directory");
    MtdInfo info;
    if (device == nullptr || VELMMTDGetDeviceInfo(device, &info, sizeof(info)) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get device info", "UPDTInitPatchInfo", __LINE__);
        return -1;
    }
    flash.eraseBlockSize = info.eraseSize;
    if (flash.eraseBlockSize == 0) {
        syslog(LOG_ERR, "%s(%d): gEraseBlockSize == 0", "UPDTInitPatchInfo", __LINE__);
        return -1;
    }
    const unsigned erase = flash.eraseBlockSize;

    // The flash span is taken to run from the RedBoot partition's base to the end of the FIS
    // directory partition.
    unsigned long dirBase = 0, dirSize = 0, bootBase = 0;
    for (int i = 0; i < count; ++i) {
        std::string name = entryName(entries[i]);
        if (name == "FIS directory") {
            dirBase = entries[i].flashBase;
            dirSize = entries[i].size;
        } else if (name == "RedBoot") {
            bootBase = entries[i].flashBase;
        }
    }
    // The directory entry must be found and must lie above RedBoot; a missing RedBoot entry leaves
    // bootBase at 0.
    if (dirSize == 0 || dirBase <= bootBase) {
        syslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", "UPDTInitPatchInfo", __LINE__,
               dirBase, bootBase, dirSize);
        syslog(LOG_ERR, "%s(%d): flashsize == 0", "UPDTInitPatchInfo", __LINE__);
        return -1;
    }
    // Example: RedBoot at 0x0 and the FIS directory at 0x7F0000, sized 0x10000, give 0x800000
    // bytes.
    const unsigned long flashSize = dirBase + dirSize - bootBase;
    if (flashSize == 0) {
        syslog(LOG_ERR, "%s(%d): flashsize == 0", "UPDTInitPatchInfo", __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", static_cast<unsigned>(flashSize), erase);

    int64_t needed = 0;
    for (int i = 0; i < flash.recordCount; ++i) {
        BootFileRecord &r = flash.records[i];
        // Each record must name a directory entry; one unknown name aborts the whole plan.
        int idx = GetIdxByName(r.name, entries, count);
        if (idx < 0) {
            syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", "UPDTInitPatchInfo", __LINE__, i, r.name);
            return -1;
        }
        const FlashDirEntry &e = entries[idx];
        r.startAddress = e.flashBase;
        r.partitionSize = e.size;
        struct stat st;
        // The patch file name is used as given, so a relative one resolves from the current
        // directory.
        bool present = stat(r.patchFile, &st) == 0;
        if (!present) {
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", "UPDTInitPatchInfo", __LINE__,
                   r.patchFile);
        } else if (strcmp(r.patchFile, kRedBootImage) == 0 && redBootUnchanged(r.patchFile)) {
            syslog(LOG_ERR,
                   "%s:%d Skipping %s due to the checksum matches the given MTD or one of white list checksums",
                   kSource, __LINE__, r.patchFile);
            // A boot loader image that matches the flash is treated like an absent file: the
            // partition keeps its data and is not written.
            present = false;
        }
        int64_t nblock = 0;
        if (present) {
            r.size = static_cast<uint64_t>(st.st_size);
            r.needUpdate = 1;
            nblock = blocksFor(r.size, erase);
            needed += nblock;
        } else {
            // Without a new image, the partition's current data length decides how many blocks it
            // keeps in use.
            r.size = e.dataLength;
            r.needUpdate = 0;
        }
        // Signed: an image one byte over its partition leaves -1.
        r.spareBlocks = static_cast<int32_t>(blocksIn(r.partitionSize, erase) - blocksFor(r.size, erase));
        r.blockChange = 0;
        logPlan("part", r, nblock);
    }
    // Only the blocks of images to be written are summed. Example: 0x800000 bytes with
    // 0x10000-byte blocks allow 128.
    if (needed > static_cast<int64_t>(flashSize / erase)) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", "UPDTInitPatchInfo", __LINE__,
               static_cast<int>(needed));
        return -1;
    }
    return 0;
}

int ErrUPDTAdjustPartitionSize(BootFileRecord *records, int count, unsigned eraseBlockSize)
{
    if (records == nullptr || count < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", "ErrUPDTAdjustPartitionSize", __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        // Blocks move one at a time, and each pass picks the donor afresh. Spares {-2,3,1} become
        // {-1,2,1} and then {0,1,1}, with block changes {+2,-2,0}.
        while (records[i].spareBlocks < 0) {
            // The richest partition that may give; ties keep the first.
            int donor = -1;
            for (int j = 0; j < count; ++j) {
                if (j == i || !mayGive(records[j])) {
                    continue;
                }
                if (donor < 0 || records[j].spareBlocks > records[donor].spareBlocks) {
                    donor = j;
                }
            }
            // Fails once no movable partition has a block to spare; records changed before that
            // point stay changed.
            if (donor < 0 || records[donor].spareBlocks < 1) {
                syslog(LOG_ERR, "%s(%d): negative balance", "ErrUPDTAdjustPartitionSize", __LINE__);
                return -1;
            }
            records[donor].spareBlocks -= 1;
            records[donor].blockChange -= 1;
            records[i].spareBlocks += 1;
            records[i].blockChange += 1;
        }
    }
    // The movable partitions are laid out anew; the fixed ones keep their
    // place (the flash writer lays the partitions out by block counts).
    int64_t shift = 0;
    const int64_t erase = eraseBlockSize;
    // An empty name ends the layout pass, as it ends the partition table.
    for (int i = 0; i < count && records[i].name[0] != '\0'; ++i) {
        BootFileRecord &r = records[i];
        // Partitions before the first change keep their place. Once a change or a shift exists,
        // each later movable partition is moved and marked for writing.
        if (UPDTIsFixedPartition(r.name) || (shift == 0 && r.blockChange == 0)) {
            continue;
        }
        r.needUpdate = 1;
        // Example with 0x10000-byte blocks: after a partition grew by 2, the next starts 0x20000
        // later; if that one gave 2 blocks, it shrinks by 0x20000 and the shift returns to 0.
        r.startAddress = static_cast<uint32_t>(static_cast<int64_t>(r.startAddress) + shift * erase);
        r.partitionSize = static_cast<uint32_t>(static_cast<int64_t>(r.partitionSize) + r.blockChange * erase);
        shift += r.blockChange;
    }
    return 0;
}

int UPDTBackupOldPartition(const FlashPatch &flash, const FlashDirEntry *entries, int count)
{
    if (entries == nullptr || count < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", "UPDTBackupOldPartition", __LINE__);
        return -1;
    }
    const std::string dir = std::string(updateDir()) + "/" + UPDT_FLASH_BACKUP_DIR;
    // The line is text for the log only: the two commands below run from separate argument
    // vectors, and mkdir only runs once rm has succeeded.
    const std::string line = "/bin/rm -rf " + dir + "; /bin/mkdir -p " + dir;
    syslog(LOG_ERR, "szCmd=[%s]", line.c_str());
    int rc = QARNCExecl("/bin/rm", ExecInPlaceFlags, "-rf", "--", dir.c_str(), static_cast<const char *>(nullptr));
    if (rc == 0) {
        rc = QARNCExecl("/bin/mkdir", ExecInPlaceFlags, "-p", "--", dir.c_str(), static_cast<const char *>(nullptr));
    }
    if (rc != 0) {
        return execFailed(line, rc);
    }
    // Every directory entry is backed up, not only the patched ones, so a rollback can write all
    // partitions back.
    for (int i = 0; i < count; ++i) {
        std::string name = entryName(entries[i]);
        const char *device = SzUPDTGetDeviceByName(flash, name.c_str());
        if (device == nullptr) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", "UPDTBackupOldPartition", __LINE__);
            return -1;
        }
        std::string out = backupPath(name);
        std::string command = ddLine(device, out);
        syslog(LOG_ERR, "%s(%d): command=[%s]", "UPDTBackupOldPartition", __LINE__, command.c_str());
        if (runDd(command, device, out) != 0) {
            return -1;
        }
        // Progress steps up from 30 by 5 per partition backed up.
        UPDTProgressSet('P', 30 + 5 * i);
    }
    return 0;
}

int UPDTCopyFile(FlashPatch &flash, const char *src, const char *dst, long expected, size_t blockSize)
{
    // blockSize 0 would read nothing, and expected must be positive.
    if (src == nullptr || dst == nullptr || expected <= 0 || blockSize == 0) {
        return -1;
    }
    const char *fn = "UPDTCopyFile";
    QARNCFd in = blockOpen(__LINE__, fn, src, O_RDONLY);
    if (!in) {
        return -1;
    }
    // No O_CREAT or O_TRUNC: dst must already exist, such as a flash device node, and any bytes
    // past the copied ones keep their old content.
    QARNCFd out = blockOpen(__LINE__, fn, dst, O_WRONLY);
    if (!out) {
        return -1;
    }
    char *buf = blockBuffer(__LINE__, fn, blockSize);
    if (buf == nullptr) {
        return -1;
    }
    // A truncated image on the flash is no copy: a short source fails it.
    int result = blockPass(flash, fn, in.get(), src, expected, buf, blockSize, false, [&](size_t n, long) {
        if (!writeBlock(out.get(), buf, n)) {
            blockCallFailed(__LINE__, fn, "write file", dst);
            return false;
        }
        return true;
    });
    free(buf);
    // A device may report a write error only at close, so the close is checked too; after an
    // earlier failure it is not logged again.
    if (out.close() != 0 && result == 0) {
        blockCallFailed(__LINE__, fn, "write file", dst);
        result = -1;
    }
    return result;
}

int UPDTVerifyFile(FlashPatch &flash, const char *a, const char *b, long expected, size_t blockSize)
{
    if (a == nullptr || b == nullptr || expected <= 0 || blockSize == 0) {
        return -1;
    }
    const char *fn = "UPDTVerifyFile";
    QARNCFd fa = blockOpen(__LINE__, fn, a, O_RDONLY);
    if (!fa) {
        return -1;
    }
    QARNCFd fb = blockOpen(__LINE__, fn, b, O_RDONLY);
    if (!fb) {
        return -1;
    }
    char *bufA = blockBuffer(__LINE__, fn, blockSize);
    // The second buffer is only requested when the first exists; either failure frees whatever was
    // obtained.
    char *bufB = bufA != nullptr ? blockBuffer(__LINE__, fn, blockSize) : nullptr;
    if (bufB == nullptr) {
        free(bufA);
        return -1;
    }
    // errno is cleared before each read of the first file, so a short first file reports no stale
    // error; the read of the second file clears it too.
    int result = blockPass(flash, fn, fa.get(), a, expected, bufA, blockSize, true, [&](size_t n, long compared) {
        errno = 0;
        // The second file must give exactly as many bytes as this block of the first, so a shorter
        // second file fails here.
        if (readBlock(fb.get(), bufB, n) != static_cast<ssize_t>(n)) {
            blockCallFailed(__LINE__, fn, "read file", b);
            return false;
        }
        if (memcmp(bufA, bufB, n) != 0) {
            long at = compared;
            // memcmp found a difference, so this scan stops inside the block. at becomes the
            // absolute offset: a block at 32768 whose first 10 bytes match gives 32778.
            while (bufA[at - compared] == bufB[at - compared]) {
                ++at;
            }
            syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%lx", kSource, __LINE__, fn, a, b,
                   at);
            return false;
        }
        return true;
    });
    free(bufB);
    free(bufA);
    return result;
}

int UPDTMSysInitPatchInfo(FlashPatch &flash, const FlashDirEntry *entries, int count)
{
    // Entries pair with records by index here, not by name, so there must be at least as many
    // entries as records.
    if (entries == nullptr || count < 1 || count < flash.recordCount) {
        syslog(LOG_ERR, "%s(%d): parameter error ", "UPDTMSysInitPatchInfo", __LINE__);
        return -1;
    }
    // The block size and the unit count of this flash are constants and are not read from a
    // device.
    flash.eraseBlockSize = UPDTMSysEraseBlock;
    const unsigned erase = flash.eraseBlockSize;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDTMSysFlashUnits,
           UPDTMSysEraseBlock);
    int64_t total = 0;
    for (int i = 0; i < flash.recordCount; ++i) {
        BootFileRecord &r = flash.records[i];
        const FlashDirEntry &e = entries[i];
        r.startAddress = e.flashBase;
        r.partitionSize = e.size;
        struct stat st;
        if (stat(r.patchFile, &st) == 0) {
            r.size = static_cast<uint64_t>(st.st_size);
            r.needUpdate = 1;
        } else {
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", "UPDTMSysInitPatchInfo", __LINE__,
                   r.patchFile);
            r.size = e.dataLength;
            r.needUpdate = 0;
        }
        int64_t nblock = blocksFor(r.size, erase);
        r.spareBlocks = static_cast<int32_t>(blocksIn(r.partitionSize, erase) - nblock);
        r.blockChange = 0;
        total += nblock;
        logPlan("partition", r, nblock);
    }
    // Unlike UPDTInitPatchInfo, the blocks of kept partitions count too, since they all share
    // UPDTMSysFlashUnits.
    if (total > UPDTMSysFlashUnits) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)", "UPDTMSysInitPatchInfo",
               __LINE__, static_cast<int>(total));
        return -1;
    }
    return 0;
}

int UPDTMSysFormat(const uint32_t *blockCounts, int count)
{
    if (blockCounts == nullptr || count != UPDTMSysPartitionCount) {
        syslog(LOG_ERR, "%s(%d): parameter error", "UPDTMSysFormat", __LINE__);
        return -1;
    }
    // Opened for reading and writing because the requests below change the flash.
    QARNCFd fd(open(kMtdWhole, O_RDWR | O_CLOEXEC));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", "UPDTMSysFormat", __LINE__, errno);
        return -1;
    }
    int result = 0;
    uint32_t units = UPDTMSysFlashUnits;
    uint32_t counts[UPDTMSysPartitionCount];
    // The request gets a local copy, so the caller's array is left as it was.
    memcpy(counts, blockCounts, sizeof(counts));
    // Partitioning is only requested after the format request has succeeded.
    if (VELMMTDIoctl(fd.get(), UPDT_MSYS_IOCTL_FORMAT, &units) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to format, errno = %d", "UPDTMSysFormat", __LINE__, errno);
        result = -1;
    } else if (VELMMTDIoctl(fd.get(), UPDT_MSYS_IOCTL_PARTITION, counts) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", "UPDTMSysFormat", __LINE__, errno);
        result = -1;
    }
    return result;
}

int UPDTMSysGetPartitionInfo(const FlashPatch &flash, FlashDirEntry *entries)
{
    if (entries == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", "UPDTMSysGetPartitionInfo", __LINE__);
        return -1;
    }
    QARNCFd fd(open(kMtdWhole, O_RDWR | O_CLOEXEC));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", "UPDTMSysGetPartitionInfo", __LINE__, errno);
        return -1;
    }
    // Each row holds a partition's size, then its data length, as the fields below take them.
    uint32_t layout[UPDTMSysPartitionCount][2];
    memset(layout, 0, sizeof(layout));
    if (VELMMTDIoctl(fd.get(), UPDT_MSYS_IOCTL_LAYOUT, layout) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", "UPDTMSysGetPartitionInfo", __LINE__,
               errno);
        return -1;
    }
    // No start addresses are reported: each partition starts where the one before it ends, from 0.
    // Sizes 0x20000 and 0x40000 give bases 0 and 0x20000.
    uint32_t start = 0;
    for (int i = 0; i < UPDTMSysPartitionCount; ++i) {
        FlashDirEntry &e = entries[i];
        memset(&e, 0, sizeof(e));
        e.size = layout[i][0];
        e.dataLength = layout[i][1];
        e.flashBase = start;
        if (i < flash.recordCount) {
            // 16 bytes, without NUL when the name fills them.
            memcpy(e.name, flash.records[i].name, strnlen(flash.records[i].name, sizeof(e.name)));
        }
        start += e.size;
    }
    // entries needs room for UPDTMSysPartitionCount elements: all are filled, and those without a
    // record keep an empty name.
    return UPDTMSysPartitionCount;
}

int UPDTMSysDoPatch(FlashPatch &flash, const FlashDirEntry *entries, int count, int *repartitioned)
{
    if (entries == nullptr || count < 1 || repartitioned == nullptr || count > flash.recordCount) {
        syslog(LOG_ERR, "%s(%d): parameter error ", "UPDTMSysDoPatch", __LINE__);
        return -1;
    }
    const std::string dir = updateDir();
    bool lacking = false;
    for (int i = 0; i < count; ++i) {
        // A single partition whose image no longer fits forces a new layout of all of them.
        lacking = lacking || flash.records[i].spareBlocks < 0;
    }
    if (lacking) {
        syslog(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", "UPDTMSysDoPatch", __LINE__);
        // In a group update, a missing patch file stops the run before the flash is reformatted.
        if (gUpdaterSettings.groupUpdate) {
            for (int i = 0; i < count; ++i) {
                std::string path = dir + "/" + flash.records[i].patchFile;
                if (!fileExists(path)) {
                    syslog(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", "UPDTMSysDoPatch", __LINE__,
                           path.c_str());
                    return -1;
                }
            }
        }
        // Set again so that the adjustment uses the same block size as the layout that follows.
        flash.eraseBlockSize = UPDTMSysEraseBlock;
        if (ErrUPDTAdjustPartitionSize(flash.records, count, flash.eraseBlockSize) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", "UPDTMSysDoPatch", __LINE__);
            return -1;
        }
        uint32_t sizes[UPDTMSysPartitionCount] = {};
        // Slots past the records stay 0 in sizes and so get 0 blocks.
        for (int i = 0; i < UPDTMSysPartitionCount && i < flash.recordCount; ++i) {
            sizes[i] = flash.records[i].partitionSize;
        }
        uint32_t counts[UPDTMSysPartitionCount];
        blockCounts(sizes, counts);
        // From the format request on, the old layout may be gone: a rollback
        // must lay it out again whatever the result.
        *repartitioned = 1;
        if (UPDTMSysFormat(counts, UPDTMSysPartitionCount) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", "UPDTMSysDoPatch", __LINE__);
            return -1;
        }
    }
    for (int i = 0; i < count; ++i) {
        const BootFileRecord &r = flash.records[i];
        // After a new layout every partition is written, since any may have moved; otherwise only
        // the partitions marked for update are written.
        if (*repartitioned != 1 && r.needUpdate != 1) {
            syslog(LOG_ERR, "%s: skip updating [%s]", "UPDTMSysDoPatch", r.name);
            continue;
        }
        std::string src = dir + "/" + r.patchFile;
        // A partition without a patch file is written from its backup, which is how unchanged
        // partitions get their data back after a format.
        if (!fileExists(src)) {
            src = backupPath(entryName(entries[i]));
        }
        // Record i goes to /dev/mtd<i>, so records, entries and device numbers must share one
        // order.
        std::string dev = "/dev/mtd" + std::to_string(i);
        std::string command = ddLine(src, dev);
        syslog(LOG_ERR, "szCmd=[%s]", command.c_str());
        if (runDd(command, src, dev) != 0) {
            return -1;
        }
        // Progress steps up from 65 by 5 per partition written.
        UPDTProgressSet('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", "UPDTMSysDoPatch", r.name);
    }
    return 0;
}

int UPDTMSysRollBack(const FlashDirEntry *entries, int count, int repartitioned)
{
    if (entries == nullptr || count < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", "UPDTMSysRollBack", __LINE__);
        return -1;
    }
    // The old layout is formatted back from entries only when the patch reached the format
    // request.
    if (repartitioned == 1) {
        uint32_t sizes[UPDTMSysPartitionCount] = {};
        for (int i = 0; i < UPDTMSysPartitionCount && i < count; ++i) {
            sizes[i] = entries[i].size;
        }
        uint32_t counts[UPDTMSysPartitionCount];
        blockCounts(sizes, counts);
        if (UPDTMSysFormat(counts, UPDTMSysPartitionCount) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", "UPDTMSysRollBack", __LINE__);
            return -1;
        }
    }
    // Every partition is written back from its backup, patched or not, in the same index-to-device
    // order as the patch.
    for (int i = 0; i < count; ++i) {
        std::string name = entryName(entries[i]);
        std::string src = backupPath(name);
        std::string dev = "/dev/mtd" + std::to_string(i);
        std::string command = ddLine(src, dev);
        syslog(LOG_ERR, "%s(%d): command=[%s]", "UPDTMSysRollBack", __LINE__, command.c_str());
        if (runDd(command, src, dev) != 0) {
            return -1;
        }
        UPDTProgressSet('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", "UPDTMSysRollBack", name.c_str());
    }
    return 0;
}
