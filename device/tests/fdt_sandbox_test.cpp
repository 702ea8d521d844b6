// The model device tree: the loader, the accessors, the root node list,
// the PCIe and system slot tests and the unit bay queries, in the sandbox
// appliance against "/var/run/model.dtb".
#include "velm.h"

#include "sandbox_print.h"
#include "slot_fixture.h"
#include "logged_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libfdt.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using sandbox::logged;
using sandbox::runPrinting;
using slottest::Cells;
using slottest::Node;
using slottest::Str;

// Path of the model tree that the tests write and expect the library to read; Load takes it
// explicitly, while the slot and bay queries are expected to read it themselves, as the
// missing-tree messages show.
constexpr const char kDtb[] = "/var/run/model.dtb";

// The offset of a node by its path, for the accessors.
int At(const void *fdt, const char *path)
{
    // Returns libfdt's offset for the path, or a negative libfdt error when the path is absent;
    // that negative value is then passed on to the accessors unchecked.
    return fdt_path_offset(fdt, path);
}

void *Load(const char *path)
{
    // The caller owns the returned blob and releases it with free, as the accessor test does
    // before the slot-name checks.
    return VELMFdtBlobRead(path);
}

TEST(FdtAccessors, NamesStringsCellsAndSlotNumbers)
{
    sandbox::Appliance a;
    // With the 32-byte buffer below, a 31-character name fits with its terminator and a
    // 32-character one does not.
    const std::string name31(31, 'n');
    const std::string name32(32, 'n');
    slottest::WriteModelTree(
        a, {Node{name31, {}, {}},
            Node{name32, {}, {}},
            Node{"props", {Str("s30", std::string(30, 's')), Str("s31", std::string(31, 's')),
                           Cells("two", {7, 0x80000001u}), Cells("short", {}), Str("empty", "")},
                 {}}});
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [&] {
            void *fdt = Load(kDtb);
            if (fdt == nullptr) {
                printf("no tree\n");
                return;
            }
            // One 32-byte buffer serves every string query; the expectations show that names fit
            // up to 31 characters but property strings only up to 30, so the two limits differ by
            // one.
            char buf[32];
            int rc = VELMFdtNameGet(buf, sizeof(buf), fdt, At(fdt, ("/" + name31).c_str()));
            printf("name31 %d %zu\n", rc, rc == 0 ? strlen(buf) : 0);
            printf("name32 %d\n", VELMFdtNameGet(buf, sizeof(buf), fdt, At(fdt, ("/" + name32).c_str())));
            // A zero-sized target is refused with -1 even for the root node at offset 0.
            printf("name0 %d\n", VELMFdtNameGet(buf, 0, fdt, 0));
            int props = At(fdt, "/props");
            rc = VELMFdtPropertyStrGet(buf, sizeof(buf), fdt, props, "s30");
            printf("s30 %d %zu\n", rc, rc == 0 ? strlen(buf) : 0);
            printf("s31 %d\n", VELMFdtPropertyStrGet(buf, sizeof(buf), fdt, props, "s31"));
            rc = VELMFdtPropertyStrGet(buf, sizeof(buf), fdt, props, "empty");
            printf("empty %d [%s]\n", rc, buf);
            printf("absent %d\n", VELMFdtPropertyStrGet(buf, sizeof(buf), fdt, props, "nothing"));
            // Offset 3 is not the start of a node, so this fails with -1 and a log line, unlike an
            // absent property, which gives a quiet -2.
            printf("badnode %d\n", VELMFdtPropertyStrGet(buf, sizeof(buf), fdt, 3, "s30"));
            int v = -5;
            // The index selects a 32-bit cell; cell 1 holds 0x80000001, which prints through the
            // int as -2147483647.
            rc = VELMFdtPropertyU32Get(&v, 0, fdt, props, "two");
            printf("cell0 %d %d\n", rc, v);
            rc = VELMFdtPropertyU32Get(&v, 1, fdt, props, "two");
            printf("cell1 %d %d\n", rc, v);
            // Reset so the next line shows that an out-of-range index leaves v untouched.
            v = -5;
            printf("cell2 %d %d\n", VELMFdtPropertyU32Get(&v, 2, fdt, props, "two"), v);
            // A zero-length property has no cell 0, so it fails with -1 rather than the -2 used
            // for absent properties.
            printf("short %d\n", VELMFdtPropertyU32Get(&v, 0, fdt, props, "short"));
            printf("cellabsent %d\n", VELMFdtPropertyU32Get(&v, 0, fdt, props, "nothing"));
            printf("negindex %d\n", VELMFdtPropertyU32Get(&v, -1, fdt, props, "two"));
            // Freed before the slot loop, since VELMFdtSlotNumGet parses only the name string and
            // needs no tree.
            free(fdt);
            // A 0x prefix is read as hex, so 0x1a gives 26. Slot 0 and an empty, non-numeric or
            // missing suffix are refused, as are values past 32 bits, such as 4294967297 (2^32 +
            // 1). Slot keeps -7 on every failure.
            for (const char *slotName : {"pcie_slot@0x1a", "pcie_slot@07", "pcie_slot@12", "pcie_slot@",
                                         "pcie_slot@0", "pcie_slot@x", "pcie_slot",
                                         "pcie_slot@99999999999999999999", "pcie_slot@4294967297"}) {
                int slot = -7;
                rc = VELMFdtSlotNumGet(&slot, slotName);
                printf("%s %d %d\n", slotName, rc, slot);
            }
        },
        &syslog);
    EXPECT_EQ(out,
              "name31 0 31\n"
              "name32 -1\n"
              "name0 -1\n"
              "s30 0 30\n"
              "s31 -1\n"
              "empty 0 []\n"
              "absent -2\n"
              "badnode -1\n"
              "cell0 0 7\n"
              "cell1 0 -2147483647\n"
              "cell2 -1 -5\n"
              "short -1\n"
              "cellabsent -2\n"
              "negindex -1\n"
              "pcie_slot@0x1a 0 26\n"
              "pcie_slot@07 0 7\n"
              "pcie_slot@12 0 12\n"
              "pcie_slot@ -1 -7\n"
              "pcie_slot@0 -1 -7\n"
              "pcie_slot@x -1 -7\n"
              "pcie_slot -1 -7\n"
              "pcie_slot@99999999999999999999 -1 -7\n"
              "pcie_slot@4294967297 -1 -7\n");
    // Only the -1 failures are logged: short buffers, the bad node offset and the out-of-range
    // cells.
    EXPECT_EQ(notLogged(syslog, {"fdt_name_get.cpp:", " Target buffer does not have enough space for fdt name\n",
                                 " Target buffer does not have enough space for property of s31\n",
                                 " Fail to get fdt property of s30\n",
                                 " Fail to get fdt property of two\n"}), kAllLogged);
    // An absent property, reported as -2, must leave no log line.
    EXPECT_FALSE(logged(syslog, "of nothing"));
    // Of the refused slot names, the log must show the one without '@', slot 0 and the overflowing
    // one.
    EXPECT_EQ(notLogged(syslog, {" pcie_slot does not contain slot number.\n",
                                 " Failed to read slot number of pcie_slot@0.\n",
                                 " Failed to read slot number of pcie_slot@99999999999999999999.\n"}), kAllLogged);
}

// What a reading gave: its capacity, the bytes equal to the file, and errno.
TEST(FdtLoader, CapacityDoublesAndErrorsAreReported)
{
    sandbox::Appliance a;
    // Sizes straddle 1024 and 2048, so the expected lengths show where the capacity doubles.
    const std::vector<size_t> sizes = {0, 1023, 1024, 2047, 2048, 2049};
    for (size_t n : sizes) {
        std::string data;
        for (size_t i = 0; i < n; ++i) {
            // A repeating alphabet makes shifted or dropped bytes show up in the comparison.
            data += static_cast<char>('a' + i % 26);
        }
        a.writeFile("/tmp/blob" + std::to_string(n), data);
    }
    a.makeDir("/tmp/adir");
    a.writeFile("/tmp/piped", std::string(1500, 'p'));
    sandbox::RunResult r = a.runFunction([&] {
        for (size_t n : sizes) {
            std::string path = "/tmp/blob" + std::to_string(n);
            size_t len = 0;
            // len receives the buffer's capacity, which starts at 1024 and doubles. It is always
            // greater than the content, so exactly 1024 bytes gives 2048.
            void *buf = VELMFdtBlobReadLen(path.c_str(), &len);
            bool same = buf != nullptr;
            for (size_t i = 0; same && i < n; ++i) {
                same = static_cast<char *>(buf)[i] == static_cast<char>('a' + i % 26);
            }
            printf("%zu %zu %d\n", n, len, same ? 1 : 0);
            free(buf);
        }
        void *buf = nullptr;
        // Starts at 7 so the output shows that a failed read sets it to 0.
        size_t len = 7;
        // The Err variants return the errno value itself; 2 is ENOENT here.
        int rc = VELMFdtBlobReadErrLen("/tmp/none", &buf, &len);
        printf("missing %d %d %zu\n", rc, buf == nullptr ? 1 : 0, len);
        printf("dir %d\n", VELMFdtBlobReadErr("/tmp/adir", &buf) == EISDIR && buf == nullptr ? 1 : 0);
        printf("missing %d\n", VELMFdtBlobRead("/tmp/none") == nullptr ? 1 : 0);
        printf("dir %d\n", VELMFdtBlobRead("/tmp/adir") == nullptr ? 1 : 0);
        // Standard input from a pipe, still open after the reading: the
        // reader closes only what it opened.
        int fds[2];
        if (pipe(fds) != 0) {
            return 1;
        }
        QARNCFd readEnd(fds[0]);
        QARNCFd writeEnd(fds[1]);
        // Standard input becomes the pipe's read end; the original descriptor is dropped next, so
        // only descriptor 0 holds it.
        if (dup2(readEnd.get(), 0) < 0) {
            return 1;
        }
        readEnd.reset();
        std::string text(1500, 'p');
        // 1500 bytes fit in the pipe's buffer, so the write completes before any reader exists.
        if (write(writeEnd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return 1;
        }
        writeEnd.reset();   // the reader sees the end of its input
        // "-" names standard input; 1500 bytes need one doubling, giving a capacity of 2048.
        buf = VELMFdtBlobReadLen("-", &len);
        // F_GETFD succeeding on descriptor 0 shows the reader left standard input open.
        printf("stdin %zu %d %d\n", len, buf != nullptr && memcmp(buf, text.data(), text.size()) == 0 ? 1 : 0,
               fcntl(0, F_GETFD) != -1 ? 1 : 0);
        free(buf);
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "0 1024 1\n"
              "1023 1024 1\n"
              "1024 2048 1\n"
              "2047 2048 1\n"
              "2048 4096 1\n"
              "2049 4096 1\n"
              "missing 2 1 0\n"
              "dir 1\n"
              "missing 1\n"
              "dir 1\n"
              "stdin 2048 1 1\n");
    // Only the two file failures write to stderr; the stdin read adds nothing.
    EXPECT_EQ(r.err,
              "Couldn't open blob from '/tmp/none': No such file or directory\n"
              "Couldn't open blob from '/tmp/adir': Is a directory\n");
}

// Under AddressSanitizer (GCC and clang tell it differently) an address-space
// limit leaves no room for its own mappings.
#if defined(__SANITIZE_ADDRESS__)
#define FDT_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FDT_TEST_UNDER_ASAN 1
#endif
#endif

#if !defined(FDT_TEST_UNDER_ASAN)
// Out of memory the reader reports ENOMEM and the process goes on.
TEST(FdtLoader, AllocationFailureIsNoExit)
{
    sandbox::Appliance a;
    sandbox::RunResult r = a.runFunction([] {
        // A sparse 512 MiB file whose descriptor is released at the end of this statement; reading
        // it needs far more memory than the limit set below allows.
        if (ftruncate(QARNCFd(open("/tmp/big", O_WRONLY | O_CREAT | O_TRUNC, 0644)).get(), 512L << 20) != 0) {
            return 1;
        }
        // Room for what is mapped now and a little more.
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        // The first field of /proc/self/statm is the process's total size in pages.
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) {
            return 1;
        }
        fclose(statm);
        rlimit limit{};
        // The limit is the current size plus 64 MiB, so mapped code and data keep working, but a
        // buffer for the 512 MiB file cannot be allocated.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64L << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            return 1;
        }
        void *buf = nullptr;
        int rc = VELMFdtBlobReadErr("/tmp/big", &buf);
        printf("rc %d %d\n", rc == ENOMEM ? 1 : 0, buf == nullptr ? 1 : 0);
        // The plain loader must also return null under the same limit rather than end the process.
        printf("read %d\n", VELMFdtBlobRead("/tmp/big") == nullptr ? 1 : 0);
        printf("going on\n");
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rc 1 1\nread 1\ngoing on\n");
    EXPECT_EQ(r.err, "Couldn't open blob from '/tmp/big': Cannot allocate memory\n");
}
#endif

void PrintNodeList()
{
    // VELMFdtNodeList takes the list by address, and the loop guards against a null list before
    // reading its items.
    SzList *list = QARNCSzListAlloc(512);
    int rc = VELMFdtNodeList(&list);
    printf("%d:", rc);
    for (int i = 0; list != nullptr && i < list->nItem; ++i) {
        printf(" %s", QARNCSzListGet(list, i));
    }
    printf("\n");
    QARNCSzListFree(list);
}

TEST(FdtNodeList, WholeDamagedEmptyAndMissingTrees)
{
    // The 32-character name cannot be read into a name buffer, so the whole tree lists the other
    // three nodes and logs the failure.
    const std::string whole =
        slottest::Blob({Node{"internal_slot@1", {}, {}}, Node{std::string(32, 'x'), {}, {}},
                        Node{"EBX-B03", {}, {}}, Node{"M2CARD-C", {}, {}}});
    std::string badMagic = whole;
    // Corrupting the first byte breaks the magic number.
    badMagic[0] = 'X';
    // A header that claims more bytes than the file holds.
    const std::string truncated = whole.substr(0, whole.size() - 16);
    // Twenty bytes are less than a full flattened-tree header.
    const std::string shortHeader = whole.substr(0, 20);
    struct Case {
        const char *label;
        std::string content;
        bool present;
        const char *out;
    };
    // Every damaged or empty tree still gives 0 and an empty list; only an absent file gives -1
    // and an error on stderr.
    const std::vector<Case> cases = {
        {"whole", whole, true, "0: internal_slot@1 EBX-B03 M2CARD-C\n"},
        {"truncated", truncated, true, "0:\n"},
        {"short header", shortHeader, true, "0:\n"},
        {"bad magic", badMagic, true, "0:\n"},
        {"empty", "", true, "0:\n"},
        {"missing", "", false, "-1:\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh appliance per case keeps one case's tree out of the next.
        sandbox::Appliance a;
        if (c.present) {
            a.writeFile(kDtb, c.content);
        }
        std::vector<std::string> syslog;
        sandbox::RunResult r = a.runFunction([] {
            PrintNodeList();
            fflush(stdout);
            return 0;
        });
        EXPECT_EQ(r.out, c.out);
        if (!c.present) {
            EXPECT_EQ(r.err, "Couldn't open blob from '/var/run/model.dtb': No such file or directory\n");
            EXPECT_TRUE(sandbox::hasLine(r.syslog, "^fdt_node_list\\.cpp:[0-9]+ fdt_node_list\\.cpp\\([0-9]+\\): "
                                                   "Failed to read /var/run/model\\.dtb$"))
                << sandbox::allLines(r.syslog);
        } else {
            EXPECT_EQ(r.err, "");
        }
        if (c.label == std::string("whole")) {
            EXPECT_TRUE(sandbox::hasLine(r.syslog, "^fdt_node_list\\.cpp:[0-9]+ fdt_node_list\\.cpp\\([0-9]+\\): "
                                                   "Failed to get fdt name\\.$"))
                << sandbox::allLines(r.syslog);
        }
    }
    sandbox::Appliance a;
    sandbox::RunResult r = a.runFunction([] {
        // A null list pointer is refused with -1 and "Invalid arguments!" in the log.
        printf("%d\n", VELMFdtNodeList(nullptr));
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "-1\n");
    EXPECT_TRUE(sandbox::hasLine(r.syslog, "^fdt_node_list\\.cpp:[0-9]+ fdt_node_list\\.cpp\\([0-9]+\\): "
                                           "Invalid arguments!$"));
}

// Registers a disk under a PCI sysfs path, carrying a pciepath entry when one is given and
// otherwise an ata_port_no entry instead.
void PcieDisk(sandbox::Appliance &a, const std::string &name, const std::string &pciePath)
{
    sandbox::KeyValues info;
    if (!pciePath.empty()) {
        info.push_back({"pciepath", pciePath});
    } else {
        info.push_back({"ata_port_no", "1"});
    }
    slottest::SysDisk(a, name, "/sys/devices/pci0000:00/" + name, info);
}

void PrintPcie(const char *device)
{
    // Zeroed so that a device the query does not match prints as [].
    char postfix[4096] = {};
    // -9 marks a slot number that VELMPcieIndexGet never wrote.
    int slot = -9;
    int on = VELMIsDevOnPcieSlot(device, postfix);
    int index = VELMPcieIndexGet(device, &slot);
    printf("%s %d %d [%s] %d %d %d\n", device, VELMIsPcieSlot(device), on, postfix, index, slot,
           VELMIsSystemSlot(device));
}

TEST(FdtSlotTests, PcieAndSystemSlots)
{
    sandbox::Appliance a;
    // pcie_slot@0x10 gives slot 16, pcie_slot2@3 still counts as a PCIe slot, and pcie_slot@0 has
    // an unreadable slot number.
    slottest::WriteModelTree(
        a, {Node{"system_slot@1", {}, {Node{"mv14xx", {Str("pcie_root", "00:13.0")}, {}},
                                      Node{"ahci", {Str("pcie_root", "00:12.0")}, {}}}},
            Node{"pcie_slot@1", {Str("pcie_root", "00:01.0")}, {}},
            Node{"pcie_slot@0x10", {Str("pcie_root", "00:02.0")}, {}},
            Node{"pcie_slot2@3", {Str("pcie_root", "00:03.0")}, {}},
            Node{"pcie_slot@0", {Str("pcie_root", "00:04.0")}, {}},
            Node{"system_slot@2", {}, {}}});
    // Each pciepath begins with a pcie_root from the tree, followed by an optional comma-separated
    // tail that VELMIsDevOnPcieSlot hands back as the postfix.
    PcieDisk(a, "sata1", "00:01.0,00.0,01.0");
    PcieDisk(a, "sata2", "00:02.0");
    PcieDisk(a, "sata3", "00:03.0,05.0");
    PcieDisk(a, "sata4", "00:04.0,00.0");
    PcieDisk(a, "sata5", "00:09.0");
    PcieDisk(a, "sata6", "00:12.0,00.0");
    PcieDisk(a, "sata7", "00:13.0");
    PcieDisk(a, "sata8", "");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            for (const char *d : {"sata1", "/dev/sata2p1", "sata3", "sata4", "sata5", "sata6", "sata7", "sata8"}) {
                PrintPcie(d);
            }
            printf("count %d\n", VELMSystemSlotCountGet());
        },
        &syslog);
    // sata4 is on a slot but gets no index, because slot 0 is refused. sata5 matches no root. Of
    // the system-slot roots, only sata6 on the ahci root answers 1, and the count is the two
    // system_slot nodes.
    EXPECT_EQ(out,
              "sata1 1 1 [00.0,01.0] 1 1 0\n"
              "/dev/sata2p1 1 1 [] 1 16 0\n"
              "sata3 1 1 [05.0] 1 3 0\n"
              "sata4 1 1 [00.0] 0 -9 0\n"
              "sata5 0 0 [] 0 -9 0\n"
              "sata6 0 0 [] 0 -9 1\n"
              "sata7 0 0 [] 0 -9 0\n"
              "sata8 0 0 [] 0 -9 0\n"
              "count 2\n");
    EXPECT_EQ(notLogged(syslog, {"fdt_slot_num_get.cpp:", " Failed to read slot number of pcie_slot@0.\n",
                                 "pcie_index_get.cpp:", " Fail to get index of pcie_slot@0"}), kAllLogged);
}

TEST(FdtSlotTests, SlotWithoutRootEndsTheTestAndCountFailsOnAnUnreadableName)
{
    sandbox::Appliance a;
    // pcie_slot@1 has no pcie_root. sata1 matches pcie_slot@2, yet the expected answers are all
    // no, and the 40-character name makes the system slot count fail.
    slottest::WriteModelTree(a, {Node{"pcie_slot@1", {}, {}},
                                 Node{"pcie_slot@2", {Str("pcie_root", "00:01.0")}, {}},
                                 Node{"system_slot@1", {}, {Node{"ahci", {}, {}}}},
                                 Node{"system_slot@2", {}, {Node{"ahci", {Str("pcie_root", "00:01.0")}, {}}}},
                                 Node{std::string(40, 's'), {}, {}}});
    PcieDisk(a, "sata1", "00:01.0,00.0");
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            PrintPcie("sata1");
            printf("count %d\n", VELMSystemSlotCountGet());
        },
        &syslog);
    // system_slot@2's ahci root matches sata1, and still VELMIsSystemSlot answers 0.
    EXPECT_EQ(out, "sata1 0 0 [] 0 -9 0\ncount -1\n");
    EXPECT_EQ(notLogged(syslog, {" Fail to get fdt property of pcie_root", "system_slot_count_get.cpp:"}), kAllLogged);
}

TEST(FdtSlotTests, MissingTreeAnswersNo)
{
    sandbox::Appliance a;
    PcieDisk(a, "sata1", "00:01.0,00.0");
    std::vector<std::string> syslog;
    sandbox::RunResult r = a.runFunction([] {
        PrintPcie("sata1");
        int count = -5;
        // With no tree, both calls fail with -1 and count keeps -5.
        printf("%d %d %d\n", VELMSystemSlotCountGet(), VELMEBoxUnitMaxDiskCountGet("EBX-B01", &count), count);
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "sata1 0 0 [] 0 -9 0\n-1 -1 -5\n");
    EXPECT_NE(r.err.find("Couldn't open blob from '/var/run/model.dtb': No such file or directory\n"), std::string::npos);
    EXPECT_TRUE(sandbox::hasLine(r.syslog, "^is_system_slot\\.cpp:[0-9]+ fail to read /var/run/model\\.dtb$"));
}

TEST(FdtUnitBays, CountsAndBayProperties)
{
    sandbox::Appliance a;
    // Builds a bay holding a libata child with single-cell EMID and pmp_link properties.
    auto bay = [](const char *name, uint32_t emid, uint32_t link) {
        return Node{name, {}, {Node{"libata", {Cells("EMID", {emid}), Cells("pmp_link", {link})}, {}}}};
    };
    // EBX-B030 comes first, so a prefix match on EBX-B03 would find it; other@3 and the empty
    // pmp_slot@4 test which children count and which carry data.
    slottest::WriteModelTree(
        a, {Node{"EBX-B030", {}, {bay("pmp_slot@1", 9, 9)}},
            Node{"EBX-B03", {}, {bay("pmp_slot@1", 1, 0), bay("pmp_slot@2", 1, 1), Node{"other@3", {}, {}},
                                 bay("pmp_slot@3", 2, 0), Node{"pmp_slot@4", {}, {}}}},
            Node{"EBX-B08", {}, {Node{"pmp_slot@0", {}, {}}}}});
    std::vector<std::string> syslog;
    std::string out = runPrinting(
        a,
        [] {
            for (const char *model : {"EBX-B03", "EBX-B030", "EBX-B0", "EBX-B99"}) {
                int count = -5;
                int rc = VELMEBoxUnitMaxDiskCountGet(model, &count);
                printf("%s %d %d\n", model, rc, count);
            }
            struct Ask {
                const char *model;
                int bay;
                const char *prop;
            };
            for (const Ask &q : {Ask{"EBX-B03", 2, "pmp_link"}, Ask{"EBX-B03", 3, "EMID"},
                                 Ask{"EBX-B03", 1, "EMIDX"}, Ask{"EBX-B03", 4, "EMID"}, Ask{"EBX-B03", 7, "EMID"},
                                 Ask{"EBX-B08", 1, "EMID"}, Ask{"EBX-B99", 1, "EMID"}}) {
                int v = -5;
                int rc = VELMEBoxPmpSlotInfoGet(q.model, q.bay, q.prop, &v);
                printf("%s %d %s %d %d\n", q.model, q.bay, q.prop, rc, v);
            }
        },
        &syslog);
    // Models match exactly: EBX-B03 counts its four pmp_slot children and skips other@3, while
    // unknown models give 0 with rc 0. Bay 3 resolves to pmp_slot@3, not other@3. A missing
    // property, a bay without libata, a missing bay, slot 0 and an unknown model each give -1 with
    // v untouched.
    EXPECT_EQ(out,
              "EBX-B03 0 4\n"
              "EBX-B030 0 1\n"
              "EBX-B0 0 0\n"
              "EBX-B99 0 0\n"
              "EBX-B03 2 pmp_link 0 1\n"
              "EBX-B03 3 EMID 0 2\n"
              "EBX-B03 1 EMIDX -1 -5\n"
              "EBX-B03 4 EMID -1 -5\n"
              "EBX-B03 7 EMID -1 -5\n"
              "EBX-B08 1 EMID -1 -5\n"
              "EBX-B99 1 EMID -1 -5\n");
    // The missing property and the unreadable pmp_slot@0 number are the failures expected in the
    // log.
    EXPECT_EQ(notLogged(syslog, {" fail to get EMIDX property",
                                 " Failed to read slot number of pmp_slot@0.\n"}), kAllLogged);
}

}  // namespace
