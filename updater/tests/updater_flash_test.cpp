// Boot flash patching in the sandbox appliance: "/dev/mtdN" are regular
// files in the appliance's /dev, and every flash driver request goes through
// the MTD seam, whose answers and records each test sets.
#include "updt.h"
#include "velm.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::Appliance;
using sandbox::hasLine;

// A kibibyte, so that erase sizes below read as multiples of it: 64 * KiB is the 65536 that the
// RedBoot plans report as "erase=65536".
constexpr uint32_t KiB = 1024;
// The block size of the maker's flash. Every MSys test passes or expects it, and the logs show it
// as "eraseblock = 16384 bytes".
constexpr uint32_t kMSysBlock = 16384;

// ---- the seam: answers and a record of the requests, inside one run ----

uint32_t gEraseAnswer = 64 * KiB;
// Stays 0 unless a case sets it. When the fake sees this request code, the request is still
// recorded and then fails with EIO. The cycle in MSysWrites sets it only after backup and
// planning, so that only the patch step meets the failure.
unsigned long gFailRequest = 0;        // this request fails with EIO
// Eight pairs handed back whole by the layout request. LayoutFillsTheEntries shows how the code
// under test reads each pair: the first number becomes the entry's size and the second its
// dataLength, while flashBase is the running sum of the sizes.
uint32_t gLayout[8][2];
// Each driver request appends a short tag ending in ';', and tests compare the joined string
// exactly. The expected strings hold only the current run's requests, so each run starts with an
// empty record.
std::string gRequests;

// Stands in for the MTD ioctl once inAppliance installs it. It answers the four request kinds the
// updater uses. It records every request before deciding whether to fail, which is why "format
// refused" still expects "format 967;" in the record.
int fakeMtdIoctl(int, unsigned long request, void *arg)
{
    // The longest line is the partition tag with eight 32-bit numbers, under 100 characters, so
    // 160 leaves room.
    char line[160];
    // Only erasesize is filled in. The RedBoot planning takes the erase block size from here, so
    // plan(0) produces the "gEraseBlockSize == 0" refusal.
    if (request == MEMGETINFO) {
        auto *info = static_cast<mtd_info_user *>(arg);
        info->erasesize = gEraseAnswer;
        snprintf(line, sizeof(line), "MEMGETINFO;");
    } else if (request == UPDT_MSYS_IOCTL_FORMAT) {
        // The format request carries a single 32-bit count. The tests always see 967 here, the
        // same figure logged as "Available flash units".
        snprintf(line, sizeof(line), "format %u;", *static_cast<uint32_t *>(arg));
    } else if (request == UPDT_MSYS_IOCTL_PARTITION) {
        // The partition request carries eight block counts, one per partition in table order, e.g.
        // "partition 3 2 3 2 2 2 2 2" after the kernel grows by one block.
        const uint32_t *c = static_cast<uint32_t *>(arg);
        snprintf(line, sizeof(line), "partition %u %u %u %u %u %u %u %u;", c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                 c[7]);
    } else if (request == UPDT_MSYS_IOCTL_LAYOUT) {
        // Copies all 64 bytes of gLayout, so the caller's buffer must hold eight pairs of 32-bit
        // numbers.
        memcpy(arg, gLayout, sizeof(gLayout));
        snprintf(line, sizeof(line), "layout;");
    } else {
        // Any other request code shows up in hex inside gRequests, so an unexpected driver call
        // breaks an exact comparison instead of passing unseen.
        snprintf(line, sizeof(line), "unknown %#lx;", request);
    }
    gRequests += line;
    // Checked after the record is written, so a failing request still appears in gRequests. The
    // rollback test needs this to show that the format went through before the partition request
    // failed.
    if (request == gFailRequest) {
        // EIO is errno 5, the value the expected log lines print as "errno = 5".
        errno = EIO;
        return -1;
    }
    return 0;
}

// Builds a flash directory entry. The memset leaves unset fields at zero, dataLength defaults to
// 0, and name bytes past the copied ones are NUL. At most sizeof(e.name) bytes are copied, so a
// name that fills the field has no terminating NUL. FlashNames relies on this for
// "sixteen-byte-nam".
FlashDirEntry entry(const char *name, uint32_t base, uint32_t size, uint32_t dataLength = 0)
{
    FlashDirEntry e;
    memset(&e, 0, sizeof(e));
    memcpy(e.name, name, strnlen(name, sizeof(e.name)));
    e.flashBase = base;
    e.size = size;
    e.dataLength = dataLength;
    return e;
}

// Builds a working-table record with name, patch file and spare-block balance. snprintf cuts each
// string to its field and always ends it with a NUL. The other fields start at zero, so start,
// size, block change and needUpdate begin at 0.
BootFileRecord record(const char *name, const char *file = "", int32_t spare = 0)
{
    BootFileRecord r;
    memset(&r, 0, sizeof(r));
    snprintf(r.name, sizeof(r.name), "%s", name);
    snprintf(r.patchFile, sizeof(r.patchFile), "%s", file);
    r.spareBlocks = spare;
    return r;
}

// Prints each record on one fixed-format line that the tests compare character by character. The
// size goes through unsigned long long so that %llu matches it whatever its declared width.
std::string show(const BootFileRecord *r, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) {
        char line[256];
        snprintf(line, sizeof(line), "%s start=%u part=%u len=%llu spare=%d change=%d need=%d\n", r[i].name,
                 r[i].startAddress, r[i].partitionSize, static_cast<unsigned long long>(r[i].size), r[i].spareBlocks,
                 r[i].blockChange, r[i].needUpdate);
        s += line;
    }
    return s;
}

// The number of open descriptors of this process.
int openDescriptors()
{
    // The log connection is opened by the first message: open it first.
    syslog(LOG_DEBUG, "counting descriptors");
    // Counts every entry of /proc/self/fd, including "." and ".." and the descriptor opendir
    // itself holds. Callers only compare a count before a call with one after it, so these
    // constant extras cancel.
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

// Reads the first line of the progress file, at most 31 characters, and gives "" when the file is
// missing or empty.
std::string progress()
{
    char buf[32] = "";
    FILE *f = fopen(UPDT_PROGRESS_FILE, "r");
    if (f != nullptr) {
        // An empty file makes fgets return nullptr, and the buffer is reset so such a read still
        // yields "".
        if (fgets(buf, sizeof(buf), f) == nullptr) {
            buf[0] = '\0';
        }
        fclose(f);
    }
    std::string s = buf;
    // The writer pads the text with spaces, e.g. "P:100:      ". Trimming them gives "P:100:",
    // which is what the FlashBlocks cases expect.
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

// Runs fn in the appliance with the seam in place; what it returned as text.
struct Outcome {
    // The child's standard output, which carries the string fn returned.
    std::string out;
    // The syslog lines the run produced, searched with hasLine.
    std::vector<std::string> log;
};

// Runs fn inside the appliance after installing the fake ioctl, then prints fn's result. The
// child's exit status is always expected to be 0, so a crash or a setup failure shows as a test
// failure rather than as missing output.
Outcome inAppliance(Appliance &a, const std::function<std::string()> &fn)
{
    sandbox::RunResult r = a.runFunction([&] {
        // Must come before fn, so that every flash request fn makes reaches fakeMtdIoctl and is
        // recorded.
        VELMMTDIoctlSet(fakeMtdIoctl);
        std::string s = fn();
        fputs(s.c_str(), stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out, r.syslog};
}

std::string bytes(size_t n, char c)
{
    return std::string(n, c);
}

// ---- spare blocks ----

// The balance of each record: spare blocks, block change, needUpdate.
std::string balance(const BootFileRecord *r, int count)
{
    // One line per record: name, spare blocks, block change and needUpdate. These are the three
    // fields the adjustment changes.
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += std::string(r[i].name) + " " + std::to_string(r[i].spareBlocks) + " " + std::to_string(r[i].blockChange) +
             " " + std::to_string(r[i].needUpdate) + "\n";
    }
    return s;
}

// Each case runs ErrUPDTAdjustPartitionSize on a copy of its records. For success the new balances
// are compared exactly; for refusal only the result and the log line are checked. Trace of the
// second case: a takes one block from c (3→2), then b's two blocks come from c and d, which both
// end at 1. Every partition that gave or received blocks gets needUpdate 1.
TEST(FlashAdjust, SpareBlocksMoveToThePartitionsThatLackThem)
{
    struct Case {
        const char *what;
        std::vector<BootFileRecord> records;
        int result;
        std::string after;   // empty: records as before
        const char *log;
    };
    std::vector<Case> cases = {
        {"exact fit",
         {record("kernel", "", 0), record("ramdisk", "", 2)},
         0,
         "",
         nullptr},
        {"two lacking partitions, each block from the richest at that moment",
         {record("a", "", -1), record("b", "", -2), record("c", "", 3), record("d", "", 2)},
         0,
         "a 0 1 1\nb 0 2 1\nc 1 -2 1\nd 1 -1 1\n",
         nullptr},
        {"a fixed partition between the lacking one and the donor",
         {record("kernel", "", -1), record("vendor", "", 5), record("ramdisk", "", 2)},
         0,
         "kernel 0 1 1\nvendor 5 0 0\nramdisk 1 -1 1\n",
         nullptr},
        {"record 0 fixed and as rich as a later donor",
         {record("RedBoot Config", "", 3), record("kernel", "", -1), record("ramdisk", "", 3)},
         0,
         "RedBoot Config 3 0 0\nkernel 0 1 1\nramdisk 2 -1 1\n",
         nullptr},
        {"no donor: only fixed partitions and the boot loader have blocks",
         {record("kernel", "", -1), record("FIS directory", "", 5), record("RedBoot", "RedBoot.msys", 4),
          record("RedBoot.msys", "", 4)},
         -1,
         "",
         "negative balance"},
        {"no donor: the others have none to spare",
         {record("kernel", "", -1), record("ramdisk", "", 0)},
         -1,
         "",
         "negative balance"},
    };
    // One appliance serves all cases. Each run copies the case's records into rs, so c.records and
    // `before` keep the original balances.
    Appliance a;
    for (Case &c : cases) {
        std::string before = balance(c.records.data(), static_cast<int>(c.records.size()));
        Outcome o = inAppliance(a, [&] {
            std::vector<BootFileRecord> rs = c.records;
            int rc = ErrUPDTAdjustPartitionSize(rs.data(), static_cast<int>(rs.size()), kMSysBlock);
            return std::to_string(rc) + "\n" + balance(rs.data(), static_cast<int>(rs.size()));
        });
        // When the case gives no `after`, a successful run must leave the balances exactly as they
        // were, as in "exact fit".
        std::string expected = std::to_string(c.result) + "\n";
        if (c.result == 0) {
            expected += c.after.empty() ? before : c.after;
        }
        if (c.result == 0) {
            EXPECT_EQ(o.out, expected) << c.what;
        } else {
            // After a refusal only the leading "-1\n" is checked, so the records' state after a
            // failed adjustment is not pinned.
            EXPECT_EQ(o.out.substr(0, 3), "-1\n") << c.what;
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(hasLine(o.log, std::string("^ErrUPDTAdjustPartitionSize\\(\\d+\\): ") + c.log + "$"))
                << c.what << "\n" << allLines(o.log);
        }
    }
}

// With B = 16384: a grows from 3B to 5B = 81920. vendor stays at 3B = 49152 with 2B. b shrinks
// from 8B to 6B = 98304 and moves from 5B = 81920 to 7B = 114688. c keeps 13B = 212992, because
// the two-block shift is spent on b.
TEST(FlashAdjust, MovedPartitionsAreLaidOutAfterTheGrownOne)
{
    // a grows by two blocks from b; the fixed "vendor" keeps its place and
    // size; b moves by the running shift; c, after the shift is spent, stays.
    Appliance a;
    Outcome o = inAppliance(a, [&] {
        const uint32_t B = kMSysBlock;
        BootFileRecord rs[] = {record("a", "", -2), record("vendor", "", 0), record("b", "", 4), record("c", "", 0)};
        // The partitions are laid end to end, so they start at 0, 3B, 5B and 13B before the
        // adjustment.
        uint32_t start = 0, sizes[] = {3 * B, 2 * B, 8 * B, 2 * B};
        for (int i = 0; i < 4; ++i) {
            rs[i].startAddress = start;
            rs[i].partitionSize = sizes[i];
            start += sizes[i];
        }
        // kMSysBlock is the unit the sizes move by: a change of 2 adds 2 * 16384 to a's
        // partitionSize.
        int rc = ErrUPDTAdjustPartitionSize(rs, 4, kMSysBlock);
        return std::to_string(rc) + "\n" + show(rs, 4);
    });
    EXPECT_EQ(o.out, "0\n"
                     "a start=0 part=81920 len=0 spare=0 change=2 need=1\n"
                     "vendor start=49152 part=32768 len=0 spare=0 change=0 need=0\n"
                     "b start=114688 part=98304 len=0 spare=2 change=-2 need=1\n"
                     "c start=212992 part=32768 len=0 spare=0 change=0 need=0\n");
}

// ---- planning for a flash image directory ----

class RedBootPlan : public ::testing::Test {
protected:
    // A fresh appliance for each test, since the fixture is rebuilt per test.
    Appliance a_;
    // Twelve blocks of E make 786432 bytes, the "flashsize = 0x000C0000" in the plan log.
    static constexpr uint32_t E = 64 * KiB;
    // RedBoot 2 blocks, kernel 6, ramdisk 3, "FIS directory" 1: 12 blocks.
    std::vector<FlashDirEntry> entries_ = {entry("RedBoot", 0, 2 * E), entry("kernel", 2 * E, 6 * E, 5000),
                                           entry("ramdisk", 8 * E, 3 * E, 70000), entry("FIS directory", 11 * E, E)};
    // The boot loader currently on flash: 3002 bytes. That is the len=3002 that a differing
    // RedBoot.msys of the same length is planned with.
    std::string image_ = std::string("RB") + bytes(3000, 'r');

    void SetUp() override
    {
        // The "FIS directory" device is an empty regular file.
        a_.writeFile("/dev/mtd7", "");
        // The whole flash as "/dev/mtd0" shows it: the boot loader, then erased bytes.
        a_.writeFile("/dev/mtd0", image_ + bytes(12 * E - image_.size(), '\xff'));
        a_.makeDir("/upd");
    }

    // Runs UPDTInitPatchInfo with two name-to-device pairs and three records. It returns the
    // result, the erase size taken from MEMGETINFO, any imgbuff files left in /tmp, the records
    // and the driver requests.
    Outcome plan(uint32_t erase = E)
    {
        return inAppliance(a_, [&, erase] {
            // Set inside the run so that the fake's MEMGETINFO answer is the one this plan sees.
            gEraseAnswer = erase;
            const char *names[] = {"FIS directory", "RedBoot"};
            const char *devices[] = {"/dev/mtd7", "/dev/mtd0"};
            BootFileRecord rs[3];
            rs[0] = record("RedBoot", "RedBoot.msys");
            rs[1] = record("kernel", "zImage");
            rs[2] = record("ramdisk", "rd.gz");
            FlashPatch flash;
            // The records name their files without a directory, and the tests put those files in
            // /upd.
            if (UPDTFlashPartitionTableSet(flash, names, devices, 2) != 0 || chdir("/upd") != 0) {
                return std::string("setup failed\n");
            }
            UPDTFlashTableSet(flash, rs, 3);
            int rc = UPDTInitPatchInfo(flash, entries_.data(), static_cast<int>(entries_.size()));
            // Lists leftover imgbuff* files in /tmp. A plan that removes its scratch copy shows
            // "tmp:" with nothing after it, while a planted name that stays shows up here.
            DIR *d = opendir("/tmp");
            std::string left;
            for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
                if (strncmp(e->d_name, "imgbuff", 7) == 0) {
                    left += std::string(" ") + e->d_name;
                }
            }
            if (d != nullptr) {
                closedir(d);
            }
            return std::to_string(rc) + " erase=" + std::to_string(flash.eraseBlockSize) + " tmp:" + left +
                   "\n" + show(rs, 3) + gRequests + "\n";
        });
    }
};

// Trace: zImage is 6E + 1 = 393217 bytes, 7 blocks in a 6-block partition, so balance -1.
// RedBoot.msys is 15 bytes, 1 block of 2, so spare 1. rd.gz is absent, so the entry's 70000 is
// used: 2 blocks of 3, spare 1, need 0. The plan still returns 0 with the negative balance
// recorded, and MEMGETINFO is the only driver request.
TEST_F(RedBootPlan, RenewedAbsentAndOneByteOver)
{
    a_.writeFile("/upd/zImage", bytes(6 * E + 1, 'k'));   // one byte over its partition
    a_.writeFile("/upd/RedBoot.msys", "new boot loader");
    Outcome o = plan();
    EXPECT_EQ(o.out, "0 erase=65536 tmp:\n"
                     "RedBoot start=0 part=131072 len=15 spare=1 change=0 need=1\n"
                     "kernel start=131072 part=393216 len=393217 spare=-1 change=0 need=1\n"
                     "ramdisk start=524288 part=196608 len=70000 spare=1 change=0 need=0\n"
                     "MEMGETINFO;\n");
    EXPECT_TRUE(hasLine(o.log, R"(^flashsize = 0x000C0000, eraseblock = 0x00010000$)")) << allLines(o.log);
    EXPECT_TRUE(hasLine(o.log, R"(^UPDTInitPatchInfo\(\d+\): file \[rd\.gz\] not included in the patch package $)"));
    EXPECT_TRUE(hasLine(o.log, R"(^PATCHINFO: part\[kernel\] file\[zImage\] start = \[0x00020000\] )"
                               R"(size\[0x393216\] datalen=\[0x00060001\] nblock\[7\] )"
                               R"(balance\[-1\] fneedupdate\[1\]$)"))
        << allLines(o.log);
}

TEST_F(RedBootPlan, BootLoaderEqualAfterPaddingIsSkipped)
{
    // A link planted at the old fixed name is never followed.
    a_.symlink("/etc/planted", "/tmp/imgbuff.tmp");
    a_.writeFile("/upd/RedBoot.msys", image_);
    Outcome o = plan();
    // Only the first two output lines are compared: the summary and the RedBoot record.
    EXPECT_EQ(o.out.substr(0, o.out.find('\n', o.out.find('\n') + 1) + 1),
              "0 erase=65536 tmp: imgbuff.tmp\n"
              "RedBoot start=0 part=131072 len=0 spare=2 change=0 need=0\n");
    EXPECT_TRUE(hasLine(o.log, "Skipping RedBoot\\.msys due to the checksum matches the given MTD")) << allLines(o.log);
    EXPECT_FALSE(a_.exists("/etc/planted"));
}

// One byte of the 3002 differs, so the boot loader is planned for renewal: 1 block of 2, spare 1.
TEST_F(RedBootPlan, BootLoaderThatDiffersIsRenewed)
{
    std::string changed = image_;
    changed[100] = 'X';
    a_.writeFile("/upd/RedBoot.msys", changed);
    Outcome o = plan();
    EXPECT_EQ(o.out.substr(0, o.out.find('\n', o.out.find('\n') + 1) + 1),
              "0 erase=65536 tmp:\n"
              "RedBoot start=0 part=131072 len=3002 spare=1 change=0 need=1\n");
    EXPECT_FALSE(hasLine(o.log, "Skipping")) << allLines(o.log);
}

// With no /dev/mtd0 the flash checksum cannot be read, and the boot loader is treated as matching.
// It keeps len 0, spare 2 and need 0, and the plan still returns 0.
TEST_F(RedBootPlan, BootLoaderWithoutAReadableFlashIsLeftAsItIs)
{
    a_.remove("/dev/mtd0");
    a_.writeFile("/upd/RedBoot.msys", "new boot loader");
    Outcome o = plan();
    EXPECT_EQ(o.out.substr(0, o.out.find('\n', o.out.find('\n') + 1) + 1),
              "0 erase=65536 tmp:\n"
              "RedBoot start=0 part=131072 len=0 spare=2 change=0 need=0\n");
    EXPECT_TRUE(hasLine(o.log, R"(^updater:\d+ Fail to get checksum, err=)")) << allLines(o.log);
    EXPECT_TRUE(hasLine(o.log, "Skipping RedBoot\\.msys due to the checksum")) << allLines(o.log);
}

// Each case must end in -1 with its own log line. A case with entries replaces entries_ for itself
// and for every later case, because plan reads entries_ when it runs.
TEST_F(RedBootPlan, RefusedPlans)
{
    struct Case {
        const char *what;
        uint32_t erase;
        size_t kernelBytes;
        std::vector<FlashDirEntry> entries;   // empty: the fixture's
        const char *log;
    } cases[] = {
        {"erase size 0", 0, 10, {}, R"(^UPDTInitPatchInfo\(\d+\): gEraseBlockSize == 0$)"},
        {"over the flash", E, 12 * E - 1000, {},
         R"(^UPDTInitPatchInfo\(\d+\): the binary size exceeds flash size limit\(total = 13\)$)"},
        {"directory below the boot loader", E, 10,
         {entry("RedBoot", 2 * E, E), entry("kernel", 4 * E, 8 * E), entry("ramdisk", 12 * E, 4 * E),
          entry("FIS directory", E, E)},
         R"(^UPDTInitPatchInfo\(\d+\): ulAddrMtd7 = 10000, ulAddrMtd0 = 20000, ulSizeMtd7 = 10000$)"},
        {"a record without its directory entry", E, 10,
         {entry("RedBoot", 0, E), entry("kernel", E, 8 * E), entry("FIS directory", 16 * E, E)},
         R"(^UPDTInitPatchInfo\(\d+\): get idx of partition 2 \[ramdisk\] fail$)"},
    };
    // RedBoot.msys is 4 bytes, one block, in every case. Only the kernel size and the entries
    // vary.
    a_.writeFile("/upd/RedBoot.msys", "boot");
    for (const Case &c : cases) {
        a_.writeFile("/upd/zImage", bytes(c.kernelBytes, 'k'));
        if (!c.entries.empty()) {
            entries_ = c.entries;
        }
        Outcome o = plan(c.erase);
        // Only the leading "-1 " is compared, so the records after a refusal are not pinned.
        EXPECT_EQ(o.out.substr(0, 3), "-1 ") << c.what << "\n" << o.out;
        EXPECT_TRUE(hasLine(o.log, c.log)) << c.what << "\n" << allLines(o.log);
    }
}

// Trace of the expected line: the 4-entry table is accepted (0). "kernel" and "FIS directory" find
// mtd2 and mtd7. "after-the-end", placed after an empty name, is not found, and neither is the
// prefix "kern". Sixteen entries are refused (-1) and fifteen accepted (0). GetIdxByName gives 0
// for the first of two "short" entries and 1 for the unterminated 16-byte name, and -1 for a
// longer or a shorter name. Only vendor, "RedBoot Config" and "FIS directory" count as fixed
// (11100).
TEST(FlashNames, DeviceAndIndexLookups)
{
    Appliance a;
    Outcome o = inAppliance(a, [] {
        std::string s;
        const char *names[] = {"kernel", "FIS directory", "", "after-the-end"};
        const char *devices[] = {"/dev/mtd2", "/dev/mtd7", "/dev/mtd9", "/dev/mtd10"};
        FlashPatch flash;
        s += std::to_string(UPDTFlashPartitionTableSet(flash, names, devices, 4));
        for (const char *n : {"kernel", "FIS directory", "after-the-end", "kern"}) {
            const char *d = SzUPDTGetDeviceByName(flash, n);
            s += std::string(" ") + (d != nullptr ? d : "none");
        }
        const char *many[16], *devs[16];
        for (int i = 0; i < 16; ++i) {
            many[i] = "p";
            devs[i] = "/dev/mtd1";
        }
        s += " " + std::to_string(UPDTFlashPartitionTableSet(flash, many, devs, 16));
        s += " " + std::to_string(UPDTFlashPartitionTableSet(flash, many, devs, 15));
        // A name of 16 bytes has no NUL in its entry.
        FlashDirEntry es[] = {entry("short", 0, 1), entry("sixteen-byte-nam", 0, 1), entry("short", 0, 2)};
        for (const char *n : {"short", "sixteen-byte-nam", "sixteen-byte-name", "sixteen-byte-na"}) {
            s += " " + std::to_string(GetIdxByName(n, es, 3));
        }
        s += " ";
        for (const char *n : {"vendor", "RedBoot Config", "FIS directory", "RedBoot", "vendorx"}) {
            s += std::to_string(UPDTIsFixedPartition(n));
        }
        return s + "\n";
    });
    EXPECT_EQ(o.out, "0 /dev/mtd2 /dev/mtd7 none none -1 0 0 1 -1 -1 11100\n");
    EXPECT_TRUE(hasLine(o.log, R"(^SzUPDTGetDeviceByName\(\d+\): unknown partition name \[kern\]$)"));
    EXPECT_TRUE(hasLine(o.log, R"(^GetIdxByName\(\d+\): unknown partition name \[sixteen-byte-name\]$)"));
}

// ---- the maker's flash ----

// Eight partitions of the maker's flash, 2 blocks each but the first (4).
std::vector<FlashDirEntry> msysEntries()
{
    // Starts are cumulative: loader 0 with 4 blocks, env 4B = 65536, kernel 6B and so on, so
    // vendor starts at 10B = 163840. Each entry says 100 bytes of data.
    const char *names[] = {"loader", "env", "kernel", "ramdisk", "vendor", "fs", "user", "extra"};
    std::vector<FlashDirEntry> es;
    uint32_t start = 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t size = (i == 0 ? 4 : 2) * kMSysBlock;
        es.push_back(entry(names[i], start, size, 100));
        start += size;
    }
    return es;
}

// The working table matching msysEntries(): name and file alike.
void msysTable(BootFileRecord *rs)
{
    // Each record's patch file bears the partition's name, so a file /upd/<name> renews that
    // partition.
    const char *names[] = {"loader", "env", "kernel", "ramdisk", "vendor", "fs", "user", "extra"};
    for (int i = 0; i < 8; ++i) {
        rs[i] = record(names[i], names[i]);
    }
}

// The env line traces an absent file: the entry's 100 bytes (0x64) need 1 block of its 2, so
// balance 1 and no update. The loader's 3B + 1 bytes need 4 blocks, which fits its 4 exactly.
TEST(MSysPlan, AllBlocksCountAgainstTheFlashUnits)
{
    struct Case {
        uint32_t lastDataLength;   // of the absent last file, whose entry gives it
        int result;
    } cases[] = {
        {(967 - 10) * kMSysBlock, 0},        // 4 + 6 x 1 + 957 = 967 blocks
        {(967 - 10) * kMSysBlock + 1, -1},   // 968
    };
    for (const Case &c : cases) {
        // A new appliance per case, so the second case does not see files from the first.
        Appliance a;
        a.writeFile("/upd/loader", bytes(3 * kMSysBlock + 1, 'l'));   // present: 4 blocks from the file
        Outcome o = inAppliance(a, [&] {
            if (chdir("/upd") != 0) {
                return std::string("no dir\n");
            }
            std::vector<FlashDirEntry> es = msysEntries();
            es[7].dataLength = c.lastDataLength;
            BootFileRecord rs[8];
            msysTable(rs);
            FlashPatch flash;
            UPDTFlashTableSet(flash, rs, 8);
            int rc = UPDTMSysInitPatchInfo(flash, es.data(), 8);
            return std::to_string(rc) + "\n" + show(rs, 8);
        });
        EXPECT_EQ(o.out.substr(0, o.out.find('\n')), std::to_string(c.result));
        EXPECT_TRUE(hasLine(o.log, "^Available flash units = 967 blocks, eraseblock = 16384 bytes$"));
        EXPECT_NE(o.out.find("loader start=0 part=65536 len=49153 spare=0 change=0 need=1\n"), std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("env start=65536 part=32768 len=100 spare=1 change=0 need=0\n"), std::string::npos)
            << o.out;
        if (c.result != 0) {
            EXPECT_TRUE(hasLine(o.log, R"(^UPDTMSysInitPatchInfo\(\d+\): the binary size exceeds flash size )"
                                       R"(limit\(total = 968 blocks\)$)"))
                << allLines(o.log);
        }
        EXPECT_TRUE(hasLine(o.log, R"(^PATCHINFO: partition\[env\] file\[env\] start = \[0x00010000\] )"
                                   R"(size\[0x32768\] datalen=\[0x00000064\] nblock\[1\] )"
                                   R"(balance\[1\] fneedupdate\[0\]$)"))
            << allLines(o.log);
    }
}

// Each case counts descriptors before and after UPDTMSysFormat. A " leak" suffix would break every
// expected string, so every path shown, failing ones included, closes what it opened. With seven
// counts no request reaches the driver.
TEST(MSysDriver, RequestsAndTheirArguments)
{
    struct Case {
        const char *what;
        bool device;
        int count;
        unsigned long fail;
        std::string out;
        const char *log;
    } cases[] = {
        {"format and partition", true, 8, 0, "0 format 967;partition 4 2 2 2 2 2 2 3;", nullptr},
        {"seven counts", true, 7, 0, "-1 ", R"(^UPDTMSysFormat\(\d+\): parameter error$)"},
        {"format refused", true, 8, UPDT_MSYS_IOCTL_FORMAT, "-1 format 967;",
         R"(^UPDTMSysFormat\(\d+\): failed to format, errno = 5$)"},
        {"partition refused", true, 8, UPDT_MSYS_IOCTL_PARTITION, "-1 format 967;partition 4 2 2 2 2 2 2 3;",
         R"(^UPDTMSysFormat\(\d+\): failed to partition, errno = 5$)"},
        {"no flash", false, 8, 0, "-1 ", R"(^UPDTMSysFormat\(\d+\): failed to open /dev/mtd0, errno = 2$)"},
    };
    for (const Case &c : cases) {
        Appliance a;
        if (c.device) {
            a.writeFile("/dev/mtd0", "");
        }
        Outcome o = inAppliance(a, [&] {
            gFailRequest = c.fail;
            uint32_t counts[8] = {4, 2, 2, 2, 2, 2, 2, 3};
            // Counted inside the run after the fake is in place, so only descriptors opened by
            // UPDTMSysFormat can change the count.
            int before = openDescriptors();
            int rc = UPDTMSysFormat(counts, c.count);
            return std::to_string(rc) + " " + gRequests + (openDescriptors() == before ? "" : " leak");
        });
        EXPECT_EQ(o.out, c.out) << c.what;
        if (c.log != nullptr) {
            EXPECT_TRUE(hasLine(o.log, c.log)) << c.what << "\n" << allLines(o.log);
        }
    }
}

// The names come from the working table, cut to 16 bytes. Sizes are (i+1) * 16384, and each base
// is the sum of the sizes before it, e.g. kernel at 16384 + 32768 = 49152. A refused layout
// request then gives -1.
TEST(MSysDriver, LayoutFillsTheEntries)
{
    Appliance a;
    a.writeFile("/dev/mtd0", "");
    Outcome o = inAppliance(a, [] {
        BootFileRecord rs[8];
        msysTable(rs);
        // A 22-byte name shows that the entry keeps only its first 16 bytes, "a-name-of-twenty".
        snprintf(rs[1].name, sizeof(rs[1].name), "%s", "a-name-of-twenty-bytes");
        FlashPatch flash;
        UPDTFlashTableSet(flash, rs, 8);
        for (int i = 0; i < 8; ++i) {
            gLayout[i][0] = (i + 1) * kMSysBlock;
            gLayout[i][1] = 1000 + i;
        }
        FlashDirEntry es[8];
        int n = UPDTMSysGetPartitionInfo(flash, es);
        std::string s = std::to_string(n) + " " + gRequests + "\n";
        for (const FlashDirEntry &e : es) {
            // strnlen with 16 because a name that fills the entry has no NUL.
            s += std::string(e.name, strnlen(e.name, 16)) + " " + std::to_string(e.flashBase) + " " +
                 std::to_string(e.size) + " " + std::to_string(e.dataLength) + "\n";
        }
        gFailRequest = UPDT_MSYS_IOCTL_LAYOUT;
        s += std::to_string(UPDTMSysGetPartitionInfo(flash, es)) + "\n";
        return s;
    });
    EXPECT_EQ(o.out, "8 layout;\n"
                     "loader 0 16384 1000\n"
                     "a-name-of-twenty 16384 32768 1001\n"
                     "kernel 49152 49152 1002\n"
                     "ramdisk 98304 65536 1003\n"
                     "vendor 163840 81920 1004\n"
                     "fs 245760 98304 1005\n"
                     "user 344064 114688 1006\n"
                     "extra 458752 131072 1007\n"
                     "-1\n");
    EXPECT_TRUE(hasLine(o.log, R"(^UPDTMSysGetPartitionInfo\(\d+\): fail to get partition information, errno = 5$)"));
}

// Writes and rollback on the eight partitions, with the backup taken first.
class MSysWrites : public ::testing::Test {
protected:
    Appliance a_;
    std::string dir_ = "/upd";

    // Each /dev/mtdN holds "oldN" and 100 'o' bytes, so a partition written back from the backup
    // can be told from any other.
    void layOut()
    {
        for (int i = 0; i < 8; ++i) {
            a_.writeFile("/dev/mtd" + std::to_string(i), "old" + std::to_string(i) + bytes(100, 'o'));
        }
    }

    // Backs the partitions up, plans, writes and (when asked) rolls back.
    Outcome cycle(bool rollBack, int group = 0, unsigned long fail = 0)
    {
        // The order matters: the backup comes before planning and patching, because the rewrite
        // after a repartition and the rollback both read from /upd/b@ckup.
        return inAppliance(a_, [&, rollBack, group, fail] {
            snprintf(UPDTSettingsForTests().updateDir, sizeof(UPDTSettingsForTests().updateDir), "%s", dir_.c_str());
            UPDTSettingsForTests().groupUpdate = group;
            const char *names[8], *devices[8];
            std::vector<FlashDirEntry> es = msysEntries();
            // The strings live until the table is set, so the device pointers stay valid while it
            // is built.
            std::string devs[8];
            for (int i = 0; i < 8; ++i) {
                names[i] = es[i].name;
                devs[i] = "/dev/mtd" + std::to_string(i);
                devices[i] = devs[i].c_str();
            }
            BootFileRecord rs[8];
            msysTable(rs);
            FlashPatch flash;
            if (UPDTFlashPartitionTableSet(flash, names, devices, 8) != 0 || chdir(dir_.c_str()) != 0) {
                return std::string("setup failed\n");
            }
            UPDTFlashTableSet(flash, rs, 8);
            std::string s = "backup=" + std::to_string(UPDTBackupOldPartition(flash, es.data(), 8));
            s += " plan=" + std::to_string(UPDTMSysInitPatchInfo(flash, es.data(), 8));
            // Armed only after backup and planning, so that only the patch step's driver requests
            // can fail.
            gFailRequest = fail;
            int repartitioned = 0;
            s += " patch=" + std::to_string(UPDTMSysDoPatch(flash, es.data(), 8, &repartitioned));
            s += " repartitioned=" + std::to_string(repartitioned);
            if (rollBack) {
                // Cleared so that the rollback's own format and partition requests go through.
                gFailRequest = 0;
                s += " rollback=" + std::to_string(UPDTMSysRollBack(es.data(), 8, repartitioned));
            }
            return s + " " + gRequests + "\n" + show(rs, 8);
        });
    }

    std::string mtd(int i) { return a_.readFile("/dev/mtd" + std::to_string(i)); }
    std::string old(int i) { return "old" + std::to_string(i) + bytes(100, 'o'); }
};

// The kernel image fits its two blocks exactly, so nothing is repartitioned. Only the partitions
// with a file are written, while every partition is still backed up. The stale file goes because
// the backup directory is removed and made again first.
TEST_F(MSysWrites, RenewedPartitionsOnlyWithoutRepartitioning)
{
    layOut();
    a_.writeFile(dir_ + "/b@ckup/stale", "from an earlier run");
    a_.writeFile(dir_ + "/kernel", bytes(2 * kMSysBlock, 'K'));   // fits exactly
    a_.writeFile(dir_ + "/fs", "new fs");
    Outcome o = cycle(false);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "backup=0 plan=0 patch=0 repartitioned=0 ");
    EXPECT_EQ(mtd(2), bytes(2 * kMSysBlock, 'K'));
    EXPECT_EQ(mtd(5), "new fs");
    for (int i : {0, 1, 3, 4, 6, 7}) {
        EXPECT_EQ(mtd(i), old(i)) << i;
        EXPECT_EQ(a_.readFile(dir_ + "/b@ckup/mtd_" + msysEntries()[i].name), old(i)) << i;
    }
    EXPECT_FALSE(a_.exists(dir_ + "/b@ckup/stale"));
    EXPECT_TRUE(hasLine(o.log, "^UPDTMSysDoPatch: skip updating \\[env\\]$"));
    EXPECT_TRUE(hasLine(o.log, "^UPDTMSysDoPatch: Finish updating \\[kernel\\]$"));
    EXPECT_TRUE(hasLine(o.log, R"(^szCmd=\[/bin/dd if="/upd/kernel" of="/dev/mtd2" bs=16384\]$)")) << allLines(o.log);
    EXPECT_TRUE(hasLine(o.log, R"(^UPDTBackupOldPartition\(\d+\): command=\[/bin/dd if="/dev/mtd3" )"
                               R"(of="/upd/b@ckup/mtd_ramdisk" bs=16384\]$)"));
    EXPECT_TRUE(hasLine(o.log, R"(^szCmd=\[/bin/rm -rf /upd/b@ckup; /bin/mkdir -p /upd/b@ckup\]$)"));
    EXPECT_EQ(a_.readFile(UPDT_PROGRESS_FILE).substr(0, 6), "P:90: ");   // 65 + 5 x 5 (fs)
}

// A 3-block kernel needs one block more. The absent loader uses 1 of 4 blocks and gives one, so
// the counts become 3 2 3 2 2 2 2 2. After the repartition every partition without a new file is
// written back from the backup, and progress reaches 100.
TEST_F(MSysWrites, GrownImageRepartitionsAndWritesEveryPartition)
{
    layOut();
    a_.writeFile(dir_ + "/kernel", bytes(3 * kMSysBlock, 'K'));   // one block more than it has
    Outcome o = cycle(false);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')),
              "backup=0 plan=0 patch=0 repartitioned=1 format 967;partition 3 2 3 2 2 2 2 2;");
    EXPECT_TRUE(hasLine(o.log, R"(^UPDTMSysDoPatch\(\d+\): NEED RE-PARTITION!!$)"));
    EXPECT_EQ(mtd(2), bytes(3 * kMSysBlock, 'K'));
    for (int i : {0, 1, 3, 4, 5, 6, 7}) {
        EXPECT_EQ(mtd(i), old(i)) << i;   // written back from the backup
    }
    EXPECT_TRUE(hasLine(o.log, R"(^szCmd=\[/bin/dd if="/upd/b@ckup/mtd_env" of="/dev/mtd1" bs=16384\]$)"))
        << allLines(o.log);
    EXPECT_NE(o.out.find("loader start=0 part=49152 len=100 spare=2 change=-1 need=1\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("env start=49152 part=32768 len=100 spare=1 change=0 need=1\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("kernel start=81920 part=49152 len=49152 spare=0 change=1 need=1\n"), std::string::npos)
        << o.out;
    // "vendor" is fixed: it keeps its place although the partitions before it moved.
    EXPECT_NE(o.out.find("vendor start=163840 part=32768 len=100 spare=1 change=0 need=0\n"), std::string::npos)
        << o.out;
    EXPECT_EQ(a_.readFile(UPDT_PROGRESS_FILE).substr(0, 7), "P:100: ");
}

// In a group update a missing image (loader) fails the whole patch before any partition is
// written, so all eight keep their old contents and no driver request is made.
TEST_F(MSysWrites, GroupUpdateWithAMissingImageWritesNothing)
{
    layOut();
    a_.writeFile(dir_ + "/kernel", bytes(3 * kMSysBlock, 'K'));
    Outcome o = cycle(false, 1);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "backup=0 plan=0 patch=-1 repartitioned=0 ");
    EXPECT_TRUE(hasLine(o.log, R"(^UPDTMSysDoPatch\(\d+\): failed to update\. \[/upd/loader\] does not exist$)"))
        << allLines(o.log);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(mtd(i), old(i)) << i;
    }
}

// The fake refuses the partition request after the format. The rollback formats again and lays out
// the counts from the backed-up entries (4 2 2 2 2 2 2 2), then writes every backup back, the
// kernel's included.
TEST_F(MSysWrites, FailedPartitionRequestThenRollback)
{
    layOut();
    a_.writeFile(dir_ + "/kernel", bytes(3 * kMSysBlock, 'K'));
    Outcome o = cycle(true, 0, UPDT_MSYS_IOCTL_PARTITION);
    // The format went through: the rollback lays the old layout out again.
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')),
              "backup=0 plan=0 patch=-1 repartitioned=1 rollback=0 format 967;partition 3 2 3 2 2 2 2 2;"
              "format 967;partition 4 2 2 2 2 2 2 2;");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(mtd(i), old(i)) << i;
    }
    EXPECT_TRUE(hasLine(o.log, R"(^UPDTMSysRollBack\(\d+\): command=\[/bin/dd if="/upd/b@ckup/mtd_kernel" )"
                               R"(of="/dev/mtd2" bs=16384\]$)"))
        << allLines(o.log);
}

// Only the kernel was rewritten and nothing was repartitioned, so the rollback restores contents
// with dd and makes no driver request.
TEST_F(MSysWrites, RollbackWithoutRepartitioning)
{
    layOut();
    a_.writeFile(dir_ + "/kernel", "new kernel");
    Outcome o = cycle(true);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "backup=0 plan=0 patch=0 repartitioned=0 rollback=0 ");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(mtd(i), old(i)) << i;
    }
}

TEST_F(MSysWrites, UpdateDirectoryWithShellCharactersStaysAPath)
{
    // Space, semicolon and command substitution in the update directory. The test expects the
    // commands to treat it as one path: nothing is created as /x or inside the directory, and the
    // unrelated /u/keep survives.
    dir_ = "/u p;$(touch x)";
    layOut();
    a_.makeDir("/u");
    a_.writeFile("/u/keep", "another directory");
    a_.writeFile(dir_ + "/kernel", "new kernel");
    Outcome o = cycle(false);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "backup=0 plan=0 patch=0 repartitioned=0 ");
    EXPECT_EQ(mtd(2), "new kernel");
    EXPECT_EQ(a_.readFile(dir_ + "/b@ckup/mtd_kernel"), old(2));
    EXPECT_EQ(a_.readFile("/u/keep"), "another directory");
    EXPECT_FALSE(a_.exists("/x"));
    EXPECT_FALSE(a_.exists(dir_ + "/x"));
}

// The first entry has a device and is backed up, while "lost" has none, so the call fails after
// the first copy. A count of 0 is refused as a parameter error.
TEST(FlashBackup, PartitionWithoutDeviceFails)
{
    Appliance a;
    a.writeFile("/dev/mtd1", "one");
    Outcome o = inAppliance(a, [] {
        snprintf(UPDTSettingsForTests().updateDir, sizeof(UPDTSettingsForTests().updateDir), "/upd");
        const char *names[] = {"RedBoot Config"};
        const char *devices[] = {"/dev/mtd1"};
        FlashPatch flash;
        UPDTFlashPartitionTableSet(flash, names, devices, 1);
        FlashDirEntry es[] = {entry("RedBoot Config", 0, 1), entry("lost", 1, 1)};
        return std::to_string(UPDTBackupOldPartition(flash, es, 2)) + " " +
               std::to_string(UPDTBackupOldPartition(flash, es, 0)) + "\n";
    });
    EXPECT_EQ(o.out, "-1 -1\n");
    // The copy made before the failure stays, so a failed backup can leave some partitions saved.
    EXPECT_EQ(a.readFile("/upd/b@ckup/mtd_RedBoot Config"), "one");
    EXPECT_TRUE(hasLine(o.log, R"(^UPDTBackupOldPartition\(\d+\): fail to get device path$)"));
    EXPECT_TRUE(hasLine(o.log, R"(^UPDTBackupOldPartition\(\d+\): parameter error $)"));
}

// ---- block copy and compare ----

TEST(FlashBlocks, CopyAndCompare)
{
    // Every case copies or compares in 4096-byte blocks over a 5003-byte file, "ddd…end". The
    // expected string holds the result and the trimmed progress. A progress-less "-1 " means the
    // failure came before any block was counted, and a trailing "descriptors left open" would show
    // a leak.
    Appliance a;
    const std::string data = bytes(5000, 'd') + "end";
    a.writeFile("/tmp/src", data);
    a.writeFile("/tmp/same", data);
    std::string off = data;
    // Offset 4099 lies in the second 4096-byte block and is 0x1003, the offset the log line
    // reports.
    off[4099] = '!';
    a.writeFile("/tmp/off", off);
    a.writeFile("/tmp/shorter", data.substr(0, 4500));
    a.writeFile("/tmp/dst", "");
    struct Case {
        const char *what;
        bool copy;
        const char *a, *b;
        long expected;
        uint64_t total;
        std::string out;   // result, progress
        const char *log;
    } cases[] = {
        {"copy, exact", true, "/tmp/src", "/tmp/dst", 5003, 5003, "0 P:100:", nullptr},
        {"copy, short source", true, "/tmp/src", "/tmp/dst", 6000, 6000, "-1 P:93:",
         R"(^updater:\d+\(UPDTCopyFile\) read file \[/tmp/src\] only 5003 bytes, 6000 bytes needed: )"},
        {"copy, no destination", true, "/tmp/src", "/tmp/none/dst", 5003, 5003, "-1 ",
         R"(^updater:\d+\(UPDTCopyFile\) open \[/tmp/none/dst\] error: \(2\) No such file or directory\.$)"},
        {"copy, no source", true, "/tmp/none", "/tmp/dst", 5003, 5003, "-1 ",
         R"(^updater:\d+\(UPDTCopyFile\) open \[/tmp/none\] error: \(2\) )"},
        {"copy, full device", true, "/tmp/src", "/dev/full", 5003, 5003, "-1 ",
         R"(^updater:\d+\(UPDTCopyFile\) write file \[/dev/full\] error: \(28\) )"},
        {"copy, total 0", true, "/tmp/src", "/tmp/dst", 5003, 0, "0 ", nullptr},
        {"copy, no size", true, "/tmp/src", "/tmp/dst", 0, 5003, "-1 ", nullptr},
        {"verify, equal", false, "/tmp/src", "/tmp/same", 5003, 5003, "0 P:100:", nullptr},
        {"verify, a byte off", false, "/tmp/src", "/tmp/off", 5003, 5003, "-1 P:92:",
         R"(^updater:\d+\(UPDTVerifyFile\) compare file \[/tmp/src\] vs \[/tmp/off\] error at offset 0x1003$)"},
        {"verify, b shorter", false, "/tmp/src", "/tmp/shorter", 5003, 5003, "-1 P:92:",
         R"(^updater:\d+\(UPDTVerifyFile\) read file \[/tmp/shorter\] error: )"},
        {"verify, a shorter than expected", false, "/tmp/shorter", "/tmp/src", 5003, 5003, "-1 P:95:",
         R"(^updater:\d+\(UPDTVerifyFile\) read file \[/tmp/shorter\] only 4500 bytes, 5003 bytes needed: )"},
        {"verify, no b", false, "/tmp/src", "/tmp/none", 5003, 5003, "-1 ",
         R"(^updater:\d+\(UPDTVerifyFile\) open \[/tmp/none\] error: \(2\) )"},
    };
    for (const Case &c : cases) {
        a.remove(UPDT_PROGRESS_FILE);
        Outcome o = inAppliance(a, [&] {
            // Character device 1,7 is Linux's full device: writes fail with ENOSPC, errno 28 in
            // the expected log.
            mknod("/dev/full", S_IFCHR | 0666, makedev(1, 7));
            FlashPatch flash;
            // With a total of 0 no progress is written, so "copy, total 0" expects "0 " with
            // nothing after it.
            UPDTFlashTotalSet(flash, c.total);
            int before = openDescriptors();
            int rc = c.copy ? UPDTCopyFile(flash, c.a, c.b, c.expected, 4096)
                            : UPDTVerifyFile(flash, c.a, c.b, c.expected, 4096);
            int after = openDescriptors();
            return std::to_string(rc) + " " + progress() + (after == before ? "" : " descriptors left open");
        });
        EXPECT_EQ(o.out, c.out) << c.what;
        if (c.log != nullptr) {
            EXPECT_TRUE(hasLine(o.log, c.log)) << c.what << "\n" << allLines(o.log);
        }
        // Contents are checked only for the full-length successful copy, since the other cases
        // stop early or write elsewhere.
        if (c.copy && c.expected == 5003 && c.out[0] == '0') {
            EXPECT_EQ(a.readFile("/tmp/dst"), data) << c.what;
        }
    }
}

TEST(FlashBlocks, LargeImageReachesFullProgress)
{
    // 200 MiB: the bytes counted times 40 no longer fit 32 bits.
    Appliance a;
    a.writeFile("/tmp/big", "");
    a.writeFile("/tmp/big2", "");
    // Both files become 200 MiB of zero bytes, so the verify compares equal without writing real
    // data.
    ASSERT_EQ(truncate(a.host("/tmp/big").c_str(), 200L << 20), 0);
    ASSERT_EQ(truncate(a.host("/tmp/big2").c_str(), 200L << 20), 0);
    Outcome o = inAppliance(a, [] {
        FlashPatch flash;
        UPDTFlashTotalSet(flash, 400ULL << 20);
        // The copy covers half of the 400 MiB total and progress reads 80, and the verify of the
        // other half brings it to 100. 200 MiB times 40 is 8388608000, above the 4294967295 a
        // 32-bit unsigned value holds.
        int copy = UPDTCopyFile(flash, "/tmp/big", "/dev/null", 200L << 20, 1 << 20);
        std::string half = progress();
        int verify = UPDTVerifyFile(flash, "/tmp/big", "/tmp/big2", 200L << 20, 1 << 20);
        return std::to_string(copy) + " " + half + " " + std::to_string(verify) + " " + progress() + "\n";
    });
    EXPECT_EQ(o.out, "0 P:80: 0 P:100:\n");
}

}  // namespace
