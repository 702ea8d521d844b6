// Disk names, partitions, port types, patterns and cache records: the pure
// parts of the disk records.
#include "velm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <string>

namespace {

// Each case passes a device name and a buffer size. VELMDiskPartitionNumGet returns the number
// after the last "p" and leaves the name before it in the buffer: "sata1p2" gives 2 and "sata1".
// "sata1px" gives -1 yet still leaves "sata1", while VELMDiskPartitionNumRemove copies "sata1px"
// unchanged.
TEST(DiskPartitions, SplitAndNumber)
{
    // size is the length handed to both calls, never the 64 bytes the buffers really hold, so the
    // short cases test the callee's bound and not the array's.
    struct Case {
        const char *dev;
        int size;
        int number;           // VELMDiskPartitionNumGet
        const char *disk;     // what it leaves in the buffer
        int removeRc;         // VELMDiskPartitionNumRemove
        const char *removed;
    };
    const Case cases[] = {
        {"sata1p2", 32, 2, "sata1", 0, "sata1"},
        {"nvme0n1p1", 32, 1, "nvme0n1", 0, "nvme0n1"},
        {"/dev/sdb", 32, 0, "/dev/sdb", 0, "/dev/sdb"},
        {"/dev/sata1p3", 32, 3, "/dev/sata1", 0, "/dev/sata1"},
        {"sata1px", 32, -1, "sata1", 0, "sata1px"},
        {"sata1p", 32, -1, "sata1", 0, "sata1p"},
        {"sata1", 32, 0, "sata1", 0, "sata1"},
        {"", 32, -1, "", 0, ""},
        // Exactly the length and the terminator.
        {"sata1p2", 8, 2, "sata1", 0, "sata1"},
        {"sata1", 6, 0, "sata1", 0, "sata1"},
        // One byte short: the name is cut, and the removal refuses.
        {"sata1", 5, -1, "sata", -1, "...."},
        // No room for a scan width at all.
        {"sata1", 1, -1, "-", -1, "-"},
    };
    for (const Case &c : cases) {
        char disk[64];
        // The '-' fill shows any byte the call does not overwrite, and the final NUL lets the
        // buffer always be read as a string.
        memset(disk, '-', sizeof(disk));
        disk[sizeof(disk) - 1] = '\0';
        // For sizes 1 and 5 the buffer is cut to that many bytes before the call, so a refused
        // call leaves text ("-" or "----") that can be told apart from any output.
        if (c.size == 1) {
            disk[1] = '\0';
        } else if (c.size == 5) {
            disk[4] = '\0';
        }
        std::string before = disk;
        EXPECT_EQ(VELMDiskPartitionNumGet(c.dev, disk, c.size), c.number) << c.dev << " size " << c.size;
        // Only the size-1 case has no room for even one character, so there the buffer must match
        // its state from before the call.
        if (c.size > 1) {
            EXPECT_STREQ(disk, c.disk) << c.dev;
        } else {
            EXPECT_EQ(std::string(disk), before) << "a refused call writes nothing";
        }
        // "...." preset stays in place when the removal refuses, which is the text the size-5 case
        // expects.
        char removed[64];
        strcpy(removed, "....");
        if (c.size == 1) {
            strcpy(removed, "-");
        }
        EXPECT_EQ(VELMDiskPartitionNumRemove(c.dev, removed, c.size), c.removeRc) << c.dev;
        EXPECT_STREQ(removed, c.removed) << c.dev;
    }
    // Null device, null buffer and zero size are each refused with -1, and the first refusal sets
    // VelmErrBadParameter as the error.
    char buf[8];
    EXPECT_EQ(VELMDiskPartitionNumGet(nullptr, buf, 8), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(VELMDiskPartitionNumRemove(nullptr, buf, 8), -1);
    EXPECT_EQ(VELMDiskPartitionNumRemove("sata1", nullptr, 8), -1);
    EXPECT_EQ(VELMDiskPartitionNumRemove("sata1", buf, 0), -1);
}

// Every port type from -1 to 12 is tried; a rejected type must return -1 and leave the output
// untouched.
TEST(DiskPorts, PortTypeToContainer)
{
    // Indexed by type from 0: type 1 maps to 1, type 2 to 8, type 11 to 128, and each -1 entry
    // marks a type that must be rejected.
    const int expected[] = {-1, 1, 8, 2, 4, -1, -1, 32, 4, 4, -1, 128, -1};
    for (int type = -1; type <= 12; ++type) {
        // 0x5a5a is a sentinel that no mapped value equals, so an unwanted write shows.
        int container = 0x5a5a;
        // Type -1 has no slot in the table, so it always counts as rejected.
        int want = (type >= 0 && type <= 12) ? expected[type] : -1;
        int rc = VELMDiskPortToContainer(type, &container);
        if (want < 0) {
            EXPECT_EQ(rc, -1) << type;
            EXPECT_EQ(container, 0x5a5a) << "left as it was for " << type;
        } else {
            EXPECT_EQ(rc, 0) << type;
            EXPECT_EQ(container, want) << type;
        }
    }
    EXPECT_EQ(VELMDiskPortToContainer(DiskPortInternal, nullptr), -1);
}

// whole set to 1 requires the match to cover the full text, so "HD" matches "VLM-HD4T" with whole
// 0 but not with whole 1. Patterns that fail to compile, and null text or pattern, all give 0.
TEST(DiskIdentity, RegexMatch)
{
    struct Case {
        const char *text;
        const char *pattern;
        int cflags;
        int eflags;
        int whole;
        int expected;
    };
    const Case cases[] = {
        {"VLM-HD4T", "HD", REG_EXTENDED, 0, 0, 1},
        {"VLM-HD4T", "HD", REG_EXTENDED, 0, 1, 0},          // not the whole text
        {"VLM-HD4T", "VLM.*", REG_EXTENDED, 0, 1, 1},
        {"VLM-HD4T", "^vlm", REG_EXTENDED | REG_ICASE, 0, 0, 1},
        {"VLM-HD4T", "^vlm", REG_EXTENDED, 0, 0, 0},
        {"VLM-HD4T", "HD4T$", REG_EXTENDED, 0, 0, 1},
        {"VLM-HD4T", "HD4T$", REG_EXTENDED, REG_NOTEOL, 0, 0},   // the text's end is no line end
        {"Velmorix", "Velmorix", REG_EXTENDED, REG_NOTEOL, 0, 1},
        {"x Velmorix y", "Velmorix", REG_EXTENDED, REG_NOTEOL, 0, 1},
        {"velmorix", "Velmorix", REG_EXTENDED, REG_NOTEOL, 0, 0},
        {"abc", "a(b", REG_EXTENDED, 0, 0, 0},                       // does not compile
        // Compiled forms that would grow past the bound, and a reference
        // back, count as patterns that do not compile; sizeable plain
        // intervals do not.
        {"aa", "(a{1,50}){1,50}", REG_EXTENDED, 0, 0, 0},
        {"aaaa", "a+++++++++++", REG_EXTENDED, 0, 0, 0},
        {"aa", "((a*)*)*", REG_EXTENDED, 0, 0, 0},
        {"aa", "f+)+?????++a", REG_EXTENDED, 0, 0, 0},
        {"aa", "(a)\\1", REG_EXTENDED, 0, 0, 0},
        {"a", "((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))))", REG_EXTENDED, 0, 0, 0},
        {"VLM-HD8T0004V001", "VLM-HD[0-9]T[0-9]{4}V[0-9]{3}", REG_EXTENDED, 0, 1, 1},
        {"VLM-HD8T4VLA6L4", "VLM-HD[0-9]T[0-9]+VL(A|E|N|S)[0-9]{3}|VLM-HD8T4VL[A-Z0-9]{1,100}", REG_EXTENDED, 0, 1, 1},
        {"a]b", "[]a]+[[:alpha:]]", REG_EXTENDED, 0, 0, 1},
        {nullptr, "a", REG_EXTENDED, 0, 0, 0},
        {"a", nullptr, REG_EXTENDED, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VELMDiskRegexMatch(c.text, c.pattern, c.cflags, c.eflags, c.whole), c.expected)
            << (c.text ? c.text : "(null)") << " ~ " << (c.pattern ? c.pattern : "(null)") << " whole " << c.whole;
    }
}

// Only the full "/dev/" prefix is skipped, moving the pointer 5 bytes; "/devsata1" lacks the slash
// and comes back unchanged.
TEST(DiskIdentity, DevPrefixSkip)
{
    const char *path = "/dev/sata1";
    EXPECT_EQ(VELMDiskDevPrefixSkip(path), path + 5);
    const char *bare = "sata1";
    EXPECT_EQ(VELMDiskDevPrefixSkip(bare), bare);
    const char *dev = "/devsata1";
    EXPECT_EQ(VELMDiskDevPrefixSkip(dev), dev);
    EXPECT_EQ(VELMDiskDevPrefixSkip(nullptr), nullptr);
}

DiskInfo *NewInfo(const char *name, int container)
{
    // calloc leaves every field but the name and container zero.
    DiskInfo *info = static_cast<DiskInfo *>(calloc(1, sizeof(DiskInfo)));
    snprintf(info->name, sizeof(info->name), "%s", name);
    info->location.container = container;
    return info;
}

// Joins each node's name with a trailing space, so an empty list gives "" and three nodes give "a
// b c ".
std::string Names(const DiskList *list)
{
    std::string s;
    for (; list != nullptr; list = list->next) {
        s += std::string(list->info->name) + " ";
    }
    return s;
}

// Pushes append, so order is kept. Odd i gets container 1 and even i container 8; dropping
// container 8 leaves sata1, sata3, sata5 and returns 3.
TEST(DiskRecords, ListKeepsOrderAndFilters)
{
    DiskList *list = nullptr;
    for (int i = 1; i <= 5; ++i) {
        std::string name = "sata" + std::to_string(i);
        ASSERT_EQ(VELMDiskListPush(&list, NewInfo(name.c_str(), i % 2 != 0 ? 1 : 8)), 0);
    }
    EXPECT_EQ(VELMDiskListPush(&list, nullptr), -1);
    EXPECT_EQ(VELMDiskListPush(nullptr, nullptr), -1);
    EXPECT_EQ(Names(list), "sata1 sata2 sata3 sata4 sata5 ");
    // Returning 1 tells the filter to remove the node.
    auto dropEsata = [](const DiskList *node) { return node->info->location.container == 8 ? 1 : 0; };
    EXPECT_EQ(VELMDiskListFilter(&list, dropEsata), 3);
    EXPECT_EQ(Names(list), "sata1 sata3 sata5 ");
    // A null predicate returns 0 and keeps the list; a predicate that drops every node also
    // returns 0 and leaves the head null.
    EXPECT_EQ(VELMDiskListFilter(&list, nullptr), 0);
    EXPECT_EQ(Names(list), "sata1 sata3 sata5 ");
    EXPECT_EQ(VELMDiskListFilter(&list, [](const DiskList *) { return 1; }), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(VELMDiskListFilter(&list, dropEsata), 0);
    EXPECT_EQ(VELMDiskListFilter(nullptr, dropEsata), 0);
    // Both free calls accept null.
    VELMDiskListFree(nullptr);
    VELMDiskInfoFree(nullptr);
}

// memcpy reads the value at any offset, aligned or not, in host byte order.
template <typename T>
T At(const std::string &bytes, size_t offset)
{
    T value;
    memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// The record is a fixed 312 bytes and every byte is checked below: five int32 location fields with
// slot moved to second place, then zero-padded name (16), path (128) and model (128), then size,
// temperature and block size. None of these bytes holds secureErasing.
TEST(DiskRecords, CacheRecordLayout)
{
    DiskInfo info;
    // The 0x77 fill makes sure each text field is written as its string followed by zero bytes,
    // not copied whole with whatever sits past the terminator.
    memset(&info, 0x77, sizeof(info));   // garbage behind every text
    info.location = {3, 0x20, 2, 1, 5};   // index, container, containerIndex, partition, slot
    strcpy(info.name, "nvme1n1");
    strcpy(info.path, "/dev/nvme1n1");
    strcpy(info.model, "Fast NVMe 1TB   ");
    info.size = 4000787030016ULL;
    info.temperature = 41;
    info.secureErasing = 1;
    info.logicalBlockSize = 4096;

    char *data = nullptr;
    size_t len = 0;
    // open_memstream gathers the written bytes in a growing buffer; data and len are final only
    // after fclose.
    FILE *fp = open_memstream(&data, &len);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(VELMDiskInfoEnumRecordWrite(fp, &info), 0);
    // These refused calls must add no bytes, or the 312-byte size check fails.
    EXPECT_EQ(VELMDiskInfoEnumRecordWrite(fp, nullptr), -1);
    EXPECT_EQ(VELMDiskInfoEnumRecordWrite(nullptr, &info), -1);
    fclose(fp);
    std::string bytes(data, len);
    free(data);
    ASSERT_EQ(bytes.size(), 312u);
    EXPECT_EQ(At<int32_t>(bytes, 0), 3);       // index
    EXPECT_EQ(At<int32_t>(bytes, 4), 5);       // slot
    EXPECT_EQ(At<int32_t>(bytes, 8), 0x20);    // container
    EXPECT_EQ(At<int32_t>(bytes, 12), 2);      // containerIndex
    EXPECT_EQ(At<int32_t>(bytes, 16), 1);      // partition
    EXPECT_EQ(bytes.substr(20, 16), std::string("nvme1n1") + std::string(9, '\0'));
    EXPECT_EQ(bytes.substr(36, 128), std::string("/dev/nvme1n1") + std::string(116, '\0'));
    EXPECT_EQ(bytes.substr(164, 128), std::string("Fast NVMe 1TB   ") + std::string(112, '\0'));
    // Four zero bytes after the model place the 64-bit size at offset 296, a multiple of eight.
    EXPECT_EQ(bytes.substr(292, 4), std::string(4, '\0'));
    EXPECT_EQ(At<uint64_t>(bytes, 296), 4000787030016ULL);
    EXPECT_EQ(At<int32_t>(bytes, 304), 41);
    EXPECT_EQ(At<int32_t>(bytes, 308), 4096);
}

}  // namespace
