// The model device tree on a fuzzed tree: the loader, the four accessors
// over every root node and its subnodes, and the slot, PCIe, card and unit
// queries for a few devices whose block info the input gives.
// Input: 'T' and a tree description, or any other first byte and the blob
// itself.  A description has one item a line:
//   NAME {            a node (closed by a line "}")
//   PROP=<1 0x2 3>    a property of 32-bit cells
//   PROP=TEXT         a string property (PROP alone: an empty property)
//   @DEVICE KEY=VALUE block info of a device
// The tree is read from a private file, the block info from the input, and
// the adapter cards from a private stand-in of the kernel's directories.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "velm.h"
#include "slot_internal.h"

#include <libfdt.h>

#include <cctype>
#include <map>

namespace {

// FdtModelPath keeps a pointer into this string's buffer, so the string is assigned once in
// LLVMFuzzerInitialize and never changed afterwards.
std::string dtb;
// Block info keyed by disk name, then by key. compile fills it from '@' lines, each input clears
// it first, and blockInfoOf and checkDevice read it.
std::map<std::string, std::map<std::string, std::string>> blockInfo;

// The block info of the devices, as lines of a description.
const std::string kDeviceInfo =
    "@sata1 pciepath=0000:00:01.0,0000:01:00.0,0000:02:02.0,0000:03:00.0\n@sata1 ata_port_no=0\n"
    "@sata2 pciepath=00:17.0\n@sata2 ata_port_no=2\n"
    "@nvme0n1 pciepath=0000:00:02.0,0000:01:00.0,0000:02:01.0,0000:04:00.0\n"
    "@nvme1n1 pciepath=0000:00:1c.0,0000:0a:00.0\n"
    "@usb1 usb_path=1-1.4:1.0\n@usb2 usb_path=2-10\n"
    "@sdq pciepath=00:1f.2\n@sdq ata_port_no=0\n@sdq is_velm_pmp=1\n@sdq pmp_link=1\n@sdq EMID=1\n"
    "@sdq unique=EBX-B03\n";

// Eight names, which match the two "% 8" picks in LLVMFuzzerTestOneInput. Some are given as a /dev
// path or with a suffix, so lookups go through the disk name that VELMDevNameGet yields.
const char *const kDevices[] = {"sata1", "/dev/sata2", "sata1p2", "nvme0n1", "nvme1n1", "usb1", "usb2", "sdq"};

// Installed as BlockInfoSource. It returns -1 when the name cannot be reduced to a disk, when the
// disk or key is absent, or when the value is empty; otherwise it copies the value with its NUL
// and returns 0.
int blockInfoOf(const char *key, char *buf, int size, const char *device)
{
    char disk[64];
    if (VELMDevNameGet(device, disk, sizeof(disk)) != 0) {
        return -1;
    }
    auto dev = blockInfo.find(disk);
    if (dev == blockInfo.end()) {
        return -1;
    }
    auto value = dev->second.find(key);
    // The value needs room for its terminator: a 10-character value needs a size of at least 11.
    if (value == dev->second.end() || value->second.empty() || value->second.size() + 1 > static_cast<size_t>(size)) {
        return -1;
    }
    memcpy(buf, value->second.c_str(), value->second.size() + 1);
    return 0;
}

// Strips spaces, tabs and carriage returns from both ends; an all-blank line gives "". For "  ab "
// a is 2 and b is 3, which gives "ab".
std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The blob of a description; empty when libfdt's writer refuses it.
std::string compile(std::string_view text)
{
    // The blob is built in a fixed 32 KiB buffer. A description that outgrows it makes a libfdt
    // call fail, and the whole result is then "".
    std::vector<char> buf(1 << 15);
    void *fdt = buf.data();
    if (fdt_create(fdt, static_cast<int>(buf.size())) != 0 || fdt_finish_reservemap(fdt) != 0 ||
        fdt_begin_node(fdt, "") != 0) {
        return "";
    }
    // Counts the nodes opened inside the unnamed root begun just above, so 0 means "at root
    // level".
    int depth = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        // A final line without a line feed runs to the end of the text.
        std::string raw(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
        // A line is a text: it ends at a NUL.
        std::string line = trim(raw.substr(0, strlen(raw.c_str())));
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        int rc = 0;
        // Blank lines are skipped before rc is checked, so they can never fail the build.
        if (line.empty()) {
            continue;
        } else if (line[0] == '@') {
            size_t blank = line.find(' ');
            // The '=' is searched for only after the blank, so an '=' inside the device name is
            // not taken as the separator.
            size_t eq = line.find('=', blank == std::string::npos ? 0 : blank);
            if (blank != std::string::npos && eq != std::string::npos) {
                // A later line with the same device and key overwrites the earlier value.
                blockInfo[line.substr(1, blank - 1)][trim(line.substr(blank + 1, eq - blank - 1))] =
                    line.substr(eq + 1);
            }
        } else if (line == "}") {
            // An unmatched "}" is ignored, so it can never close the root node early.
            if (depth > 0) {
                rc = fdt_end_node(fdt);
                --depth;
            }
        } else if (line.size() > 1 && line.back() == '{') {
            rc = fdt_begin_node(fdt, trim(line.substr(0, line.size() - 1)).c_str());
            ++depth;
        } else {
            // A line with no '=' names a property of zero bytes.
            size_t eq = line.find('=');
            std::string name = trim(line.substr(0, eq));
            std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
            std::string bytes;
            if (eq == std::string::npos) {
                // an empty property
            } else if (value.size() >= 2 && value.front() == '<' && value.back() == '>') {
                const char *p = value.c_str() + 1;
                char *end = nullptr;
                for (;;) {
                    unsigned long cell = strtoul(p, &end, 0);
                    if (end == p) {
                        break;
                    }
                    // Each cell is cut to 32 bits and stored big-endian, as libfdt expects.
                    fdt32_t be = cpu_to_fdt32(static_cast<uint32_t>(cell));
                    bytes.append(reinterpret_cast<const char *>(&be), sizeof(be));
                    p = end;
                }
            } else {
                // String properties keep their terminator, so "PROP=" yields one NUL byte and
                // "PROP=ab" yields three bytes.
                bytes = value + std::string(1, '\0');
            }
            rc = fdt_property(fdt, name.c_str(), bytes.data(), static_cast<int>(bytes.size()));
        }
        // Any libfdt refusal, including running out of the buffer, discards the whole description.
        if (rc != 0) {
            return "";
        }
    }
    // Closes every node still open and then the root. With depth 2 this makes three fdt_end_node
    // calls.
    for (; depth >= 0; --depth) {
        if (fdt_end_node(fdt) != 0) {
            return "";
        }
    }
    if (fdt_finish(fdt) != 0) {
        return "";
    }
    // After fdt_finish, fdt_totalsize is the used part of the buffer, not all 32 KiB.
    return std::string(buf.data(), fdt_totalsize(fdt));
}

// The capacity the loader reports: 1024 doubled until it exceeds the size.
size_t capacityFor(size_t n)
{
    // The result is strictly greater than n: 0 gives 1024, 1024 gives 2048 and 1500 gives 2048. It
    // is the length expected from VELMFdtBlobReadLen.
    size_t cap = 1024;
    while (cap <= n) {
        cap *= 2;
    }
    return cap;
}

// A prefix match, so "system_slot@1" and "system_slotx" both count as "system_slot".
bool isKind(const char *name, const char *kind)
{
    return strncmp(name, kind, strlen(kind)) == 0;
}

// The accessors on one node: a name and a string fit only with their
// terminator below the size; cells are read from whole 4-byte cells.
void checkAccessors(const void *fdt, int node)
{
    int len = 0;
    // fdt_get_name may return null on a damaged node; that case, like a name too long for buf,
    // must be refused.
    const char *name = fdt_get_name(fdt, node, &len);
    char buf[32];
    int rc = VELMFdtNameGet(buf, sizeof(buf), fdt, node);
    // A name must fit with its NUL in 32 bytes: 31 characters pass and 32 are refused.
    if (name == nullptr || strlen(name) >= sizeof(buf)) {
        FUZZ_CHECK(rc == -1);
    } else {
        FUZZ_CHECK(rc == 0 && strcmp(buf, name) == 0);
        // The -7 preset shows whether the call writes slot at all.
        int slot = -7;
        rc = VELMFdtSlotNumGet(&slot, buf);
        FUZZ_CHECK(rc == 0 || rc == -1);
        if (rc == 0) {
            FUZZ_CHECK(strchr(buf, '@') != nullptr && slot != 0);
            // On success the slot must be the number after '@', read with base 0, so
            // "pcie_slot@0x2" gives 2, and it must not be 0.
            FUZZ_CHECK(slot == static_cast<int>(strtol(strchr(buf, '@') + 1, nullptr, 0)));
        }
    }
    // Walks every property by offset, duplicates included, while name lookups below reach only the
    // first of each name.
    for (int offset = fdt_first_property_offset(fdt, node); offset >= 0;
         offset = fdt_next_property_offset(fdt, offset)) {
        const char *propName = nullptr;
        int propLen = 0;
        const void *value = fdt_getprop_by_offset(fdt, offset, &propName, &propLen);
        if (value == nullptr || propName == nullptr) {
            continue;
        }
        // The property a name finds is the first of that name.
        int firstLen = 0;
        const void *first = fdt_getprop(fdt, node, propName, &firstLen);
        // The sizes bracket the terminator rule: a property of firstLen bytes is accepted only
        // when firstLen < size. A 4-byte property fails at size 4 and succeeds at 31. The 0x7f
        // fill lets the check see the NUL written right after the value.
        for (int size : {1, 4, 31, 32, 4096}) {
            std::string out(static_cast<size_t>(size), '\x7f');
            rc = VELMFdtPropertyStrGet(out.data(), size, fdt, node, propName);
            if (first == nullptr) {
                FUZZ_CHECK(rc == -1 || rc == -2);
            } else if (firstLen >= size) {
                FUZZ_CHECK(rc == -1);
            } else {
                FUZZ_CHECK(rc == 0 && memcmp(out.data(), first, static_cast<size_t>(firstLen)) == 0 &&
                           out[static_cast<size_t>(firstLen)] == '\0');
            }
        }
        // Index 1000 is far out of range. A cell is readable only when all 4 of its bytes lie in
        // the property, because firstLen / 4 rounds down: a 6-byte property has one cell.
        for (int index : {0, 1, 2, 1000}) {
            int cell = -7;
            rc = VELMFdtPropertyU32Get(&cell, index, fdt, node, propName);
            if (first != nullptr && index < firstLen / 4) {
                fdt32_t be;
                // The expected cell is taken straight from the property bytes and converted from
                // big-endian.
                memcpy(&be, static_cast<const char *>(first) + 4 * index, sizeof(be));
                FUZZ_CHECK(rc == 0 && cell == static_cast<int>(fdt32_to_cpu(be)));
            } else {
                FUZZ_CHECK(rc == -1 || rc == -2);
            }
        }
    }
    // An absent property gives -2, any other failure to find it -1.
    int absentLen = 0;
    if (fdt_getprop(fdt, node, "no-such-property", &absentLen) == nullptr) {
        // fdt_getprop reports a negative libfdt code through its length. A not-found code maps to
        // -2, and any other code, such as a broken structure, maps to -1.
        int want = absentLen == -FDT_ERR_NOTFOUND ? -2 : -1;
        int cell = 0;
        FUZZ_CHECK(VELMFdtPropertyU32Get(&cell, 0, fdt, node, "no-such-property") == want);
        FUZZ_CHECK(VELMFdtPropertyStrGet(buf, sizeof(buf), fdt, node, "no-such-property") == want);
    }
}

// What the root walk sees: the readable names of the root nodes in order.
std::vector<std::string> rootNames(const void *fdt, bool usable, bool *unreadable)
{
    // Mirrors what VELMFdtNodeList must list. An unusable blob gives no names and no unreadable
    // flag.
    std::vector<std::string> names;
    *unreadable = false;
    if (!usable) {
        return names;
    }
    for (int node = fdt_first_subnode(fdt, 0); node >= 0; node = fdt_next_subnode(fdt, node)) {
        const char *name = fdt_get_name(fdt, node, nullptr);
        // A name that is null or has 32 or more characters is left out but flagged, so the system
        // slot count is then expected to be -1.
        if (name == nullptr || strlen(name) >= 32) {
            *unreadable = true;
            continue;
        }
        names.emplace_back(name);
    }
    return names;
}

// The text must end within width bytes: with a width of 31, at most 30 characters are allowed.
void checkBounded(const char *text, size_t width)
{
    FUZZ_CHECK(strnlen(text, width) < width);
}

void checkModelQueries(const void *fdt, bool usable)
{
    bool unreadable = false;
    std::vector<std::string> names = rootNames(fdt, usable, &unreadable);

    // The list starts empty, and VELMFdtNodeList must fill it with the readable root names in walk
    // order.
    SzList *list = QARNCSzListAlloc(0);
    FUZZ_CHECK(list != nullptr);
    FUZZ_CHECK(VELMFdtNodeList(&list) == 0);
    FUZZ_CHECK(list->nItem == static_cast<int>(names.size()));
    for (int i = 0; i < list->nItem; ++i) {
        FUZZ_CHECK(names[static_cast<size_t>(i)] == QARNCSzListGet(list, i));
    }
    QARNCSzListFree(list);

    int systemSlots = 0;
    for (const std::string &n : names) {
        systemSlots += isKind(n.c_str(), "system_slot") ? 1 : 0;
    }
    FUZZ_CHECK(VELMSystemSlotCountGet() == (unreadable ? -1 : systemSlots));

    // Only the first eight names are probed as models, plus "EBX-NONE" on every run, which bounds
    // the work per input.
    if (names.size() > 8) {
        names.resize(8);
    }
    names.emplace_back("EBX-NONE");
    for (const std::string &model : names) {
        int count = -7;
        FUZZ_CHECK(VELMEBoxUnitMaxDiskCountGet(model.c_str(), &count) == 0);
        FUZZ_CHECK(count >= 0);
        // Bay 0 may only fail (see below), while bays 1 and 2 may fail or succeed.
        for (int bay : {1, 2, 0}) {
            int value = -7;
            int rc = VELMEBoxPmpSlotInfoGet(model.c_str(), bay, "EMID", &value);
            FUZZ_CHECK(rc == 0 || rc == -1);
            FUZZ_CHECK(rc == -1 || bay != 0);   // no bay is numbered 0
        }
    }

    // The returned USB list is freed node by node with free. Every node's slot number must be
    // nonzero, which a usb_slot@0 seed tests.
    UsbSlot *usb = nullptr;
    int rc = VELMUsbModelSpecGet(&usb);
    FUZZ_CHECK(rc == 0 || rc == -1);
    while (usb != nullptr) {
        FUZZ_CHECK(usb->slotNumber != 0);
        checkBounded(usb->usb2Port, 31);
        checkBounded(usb->usb3Port, 31);
        UsbSlot *next = usb->next;
        free(usb);
        usb = next;
    }

    // Counts the nodes while freeing them, because the chain length must equal the count the call
    // reports.
    SataSlotList sata = {0, nullptr};
    rc = VELMSataModelSpecGet(&sata);
    FUZZ_CHECK(rc == 0 || rc == -1);
    int chain = 0;
    while (sata.head != nullptr) {
        ++chain;
        FUZZ_CHECK(sata.head->kind >= SataSlotInternal && sata.head->kind <= SataSlotM2Card);
        FUZZ_CHECK(sata.head->protocol >= SataProtocolAhci && sata.head->protocol <= SataProtocolMv14xx);
        checkBounded(sata.head->ahciPcieRoot, 32);
        checkBounded(sata.head->mvPcieRoot, 32);
        SataSlot *next = sata.head->next;
        free(sata.head);
        sata.head = next;
    }
    FUZZ_CHECK(chain == sata.count);

    // For each port, success must come with a list and failure without one. Each node must be
    // found in the list it heads unless its root is empty.
    for (int port : {1, 2, 3}) {
        SataSlot *head = nullptr;
        rc = VELMSataExternalPortSlotListGet(&head, port);
        FUZZ_CHECK((rc == 0) == (head != nullptr));
        while (head != nullptr) {
            checkBounded(head->ahciPcieRoot, 32);
            FUZZ_CHECK(VELMSataSlotListFind(head, head) == 0 || strlen(head->ahciPcieRoot) == 0);
            SataSlot *next = head->next;
            free(head);
            head = next;
        }
        int index = -7;
        // A fixed PCIe root is used for every input, and only the range of the result is checked.
        rc = VELMEBoxPortIndexGet("0000:00:1f.2", port, &index);
        FUZZ_CHECK(rc == 0 || rc == -1);
    }
}

// The port path holds the device's path: a prefix that does not end inside
// a number.
bool holds(const char *port, const std::string &path)
{
    size_t n = strlen(port);
    return n > 0 && path.compare(0, n, port) == 0 &&
           !(isdigit(static_cast<unsigned char>(port[n - 1])) && n < path.size() &&
             isdigit(static_cast<unsigned char>(path[n])));
}

// Checks the queries on one device against each other and against its block info from the input.
void checkDevice(const char *device)
{
    char disk[64] = "";
    VELMDevNameGet(device, disk, sizeof(disk));
    // If the name cannot be reduced, disk stays "" and operator[] adds an empty entry, which the
    // next input clears.
    const auto &info = blockInfo[disk];
    auto infoOf = [&](const char *key) {
        auto it = info.find(key);
        return it == info.end() ? std::string() : it->second;
    };

    int pcie = VELMIsPcieSlot(device);
    FUZZ_CHECK(pcie == 0 || pcie == 1);
    // A 4096-byte zeroed buffer, so whatever the call writes reads as a C string.
    std::string postfix(4096, '\0');
    FUZZ_CHECK(VELMIsDevOnPcieSlot(device, postfix.data()) == pcie);
    std::string pciePath = infoOf("pciepath");
    // On a slot, the written rest must be a proper suffix of pciepath, so an on-slot device needs
    // a nonempty pciepath. For example, pciepath "0000:00:01.0,0000:01:00.0" under root
    // "0000:00:01.0" leaves "0000:01:00.0".
    if (pcie == 1) {
        std::string rest = postfix.c_str();
        // The rest of the device's path behind a slot's root and separator.
        FUZZ_CHECK(rest.size() < pciePath.size() || (rest.empty() && !pciePath.empty()));
        FUZZ_CHECK(pciePath.compare(pciePath.size() - rest.size(), rest.size(), rest) == 0);
    }
    int slot = -7;
    int index = VELMPcieIndexGet(device, &slot);
    FUZZ_CHECK(index == 0 || index == 1);
    // A successful index lookup is allowed only for a device on a PCIe slot, and it must set a
    // nonzero slot.
    FUZZ_CHECK(index == 0 || (pcie == 1 && slot != 0));
    int system = VELMIsSystemSlot(device);
    FUZZ_CHECK(system == 0 || system == 1);
    int internal = VELMNVMeIsInternalSlot(device);
    FUZZ_CHECK(internal == 0 || internal == 1);

    // Frees the NVMe list while counting it, and checks each kind, port type and path bound.
    NVMeSlotList nvme = {0, nullptr};
    int rc = VELMNVMeModelSpecGet(&nvme, device);
    FUZZ_CHECK(rc == 0 || rc == -1);
    int chain = 0;
    while (nvme.head != nullptr) {
        ++chain;
        FUZZ_CHECK(nvme.head->kind >= NVMeSlotM2Card && nvme.head->kind <= NVMeSlotU2Bay);
        FUZZ_CHECK(nvme.head->portType >= NVMePortOther && nvme.head->portType <= NVMePortSsdCache);
        checkBounded(nvme.head->pciePath, 32);
        NVMeSlot *next = nvme.head->next;
        free(nvme.head);
        nvme.head = next;
    }
    FUZZ_CHECK(chain == nvme.count);

    // The 0x5a fill exposes fields a successful call leaves unwritten. On success, the port check
    // and the U.2 test must agree with the slot returned.
    NVMeSlot one;
    memset(&one, 0x5a, sizeof(one));
    rc = VELMNVMeSlotInfoGet(device, &one);
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == 0) {
        FUZZ_CHECK(one.next == nullptr && one.kind >= NVMeSlotM2Card && one.kind <= NVMeSlotU2Bay);
        checkBounded(one.pciePath, 32);
        FUZZ_CHECK(VELMNVMeDevPortCheck(device) == one.portType);
        FUZZ_CHECK(VELMNVMeDevIsU2Slot(device) == (one.kind == NVMeSlotU2Bay ? 1 : 0));
    }
    int nvmeSlot = -7, nvmeIndex = -7;
    rc = VELMNVMeDevLocGet(device, &nvmeSlot, &nvmeIndex);
    FUZZ_CHECK(rc == 0 || rc == -1);

    // On success, the slot's usb2 or usb3 port must hold the device's usb_path, and the index must
    // be slotNumber - 1: usb_slot@1 gives index 0. On failure the index must be -1.
    UsbSlot usb;
    memset(&usb, 0x5a, sizeof(usb));
    rc = VELMUsbSlotInfoGet(device, &usb);
    FUZZ_CHECK(rc == 0 || rc == -1);
    int usbIndex = VELMUsbDevIndexGet(device);
    if (rc == 0) {
        std::string usbPath = infoOf("usb_path");
        if (usbPath.size() >= 32) {
            usbPath.clear();   // a path that does not fit is not read
        }
        FUZZ_CHECK(usb.next == nullptr);
        FUZZ_CHECK(holds(usb.usb2Port, usbPath) || holds(usb.usb3Port, usbPath));
        FUZZ_CHECK(usbIndex == usb.slotNumber - 1);
    } else {
        FUZZ_CHECK(usbIndex == -1);
    }

    // The SATA slot query, port check and index must agree. Success means the same kind and
    // slotNumber - 1, and failure means kind 0 and index -1.
    SataSlot sata;
    memset(&sata, 0x5a, sizeof(sata));
    rc = VELMSataSlotInfoGet(device, &sata);
    FUZZ_CHECK(rc == 0 || rc == -1);
    int kind = VELMSataDevPortCheck(device);
    if (rc == 0) {
        FUZZ_CHECK(sata.kind >= SataSlotInternal && sata.kind <= SataSlotM2Card);
        checkBounded(sata.ahciPcieRoot, 32);
        checkBounded(sata.mvPcieRoot, 32);
        FUZZ_CHECK(kind == sata.kind);
        FUZZ_CHECK(VELMSataDevIndexGet(device) == sata.slotNumber - 1);
    } else {
        FUZZ_CHECK(kind == 0 && VELMSataDevIndexGet(device) == -1);
    }
    // For the M.2 and enclosure lookups, only the range of the result is checked.
    int m2Slot = -7, m2Index = -7;
    rc = VELMM2SataDevLocGet(device, &m2Slot, &m2Index);
    FUZZ_CHECK(rc == 0 || rc == -1);
    int port = -7;
    rc = VELMEBoxIndexGet(device, &port);
    FUZZ_CHECK(rc == 0 || rc == -1);
}

// The leading 'T' makes the input be compiled as a description.
std::string seedTree(const std::string &description)
{
    return "T" + description;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dtb = fuzz::tempDir() + "/model.dtb";
    // These hooks send the library's reads of the model blob, block info and adapter cards to this
    // harness's own file, map and directory.
    FdtModelPath = dtb.c_str();
    BlockInfoSource = blockInfoOf;
    // Static so that the pointer stored in M2CardSysfsRoot stays valid for the whole run.
    static std::string sys = fuzz::tempDir() + "/sys";
    fuzz::adapterCardSysfs(sys);
    M2CardSysfsRoot = sys.c_str();

    const std::string &devices = kDeviceInfo;
    const std::string ahci = "ahci {\npcie_root=00:17.0\nata_port=<2>\n}\n";
    // Each description seed starts with the usual device lines. The last seed does not start with
    // 'T', so it is taken as a blob as it stands.
    fuzz::writeSeeds({
        seedTree(devices + "internal_slot@1 {\n" + ahci + "}\ninternal_slot@2 {\n" + ahci +
                 "}\ninternal_slot@5 {\nprotocol_type=nvme\npcie_root=0000:00:1b.0\nport_type=internal\n}\n"
                 "esata_port@1 {\nahci {\npcie_root=00:1f.2\nata_port=<0>\n}\n}\n"
                 "system_slot@1 {\nahci {\npcie_root=00:12.0\nata_port=<1>\n}\n}\n"
                 "nvme_slot@1 {\npcie_root=0000:00:1c.0\nport_type=internal\n}\n"
                 "nvme_slot@2 {\npcie_root=0000:00:1d.0\nport_type=ssdcache\n}\n"
                 "pcie_slot@1 {\npcie_root=0000:00:01.0\n}\npcie_slot@0x2 {\npcie_root=0000:00:02.0\n}\n"
                 "M2CARD-A {\nm2_card@1 {\nahci {\npcie_postfix=0000:01:00.0,0000:02:02.0,0000:03:00.0\n"
                 "ata_port=<0>\n}\n}\n}\n"
                 "M2CARD-C {\nm2_card@2 {\nnvme {\npcie_postfix=0000:01:00.0,0000:02:01.0,0000:04:00.0\n"
                 "port_type=internal\n}\n}\n}\n"),
        seedTree(devices + "usb_slot@1 {\nusb2 {\nusb_port=1-1\n}\nusb3 {\nusb_port=2-1\n}\n}\n"
                 "usb_slot@2 {\nusb3 {\nusb_port=2-1\n}\n}\nusb_slot@0 {\n}\n"),
        seedTree(devices + "cx4_port@2 {\nahci {\npcie_root=00:1f.2\nata_port=<0>\n}\n}\n"
                 "EBX-B03 {\npmp_slot@1 {\nlibata {\nEMID=<1>\npmp_link=<0>\n}\n}\n"
                 "pmp_slot@2 {\nlibata {\nEMID=<1>\npmp_link=<1 2>\n}\n}\n}\n"
                 "internal_slot@3 {\nmv14xx {\npcie_root=00:1c.0\nphy=<3>\n}\nahci_rtk {\nata_port=<4>\n}\n}\n"),
        seedTree("a_very_long_node_name_of_more_than_thirty_one {\n}\npcie_slot@1 {\n}\npcie_slot@2 {\n"
                 "pcie_root=\n}\nsystem_slot@1 {\nahci {\nempty\n}\n}\n"),
        "B" + std::string("\xd0\x0d\xfe\xed", 4) + std::string(60, '\0'),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte is needed as the mode, and the last byte is needed as the device pick.
    if (size == 0) {
        return 0;
    }
    // Cleared so one input's '@' lines cannot carry over into the next input.
    blockInfo.clear();
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string blob;
    // A description that libfdt refuses gives an empty blob, which is still written and tests the
    // loader on an empty file.
    if (data[0] == 'T') {
        blob = compile(rest);
    } else {
        compile(kDeviceInfo);   // a blob as it stands, with the usual devices
        blob = std::string(rest);
    }
    fuzz::writeFile(dtb, blob);

    size_t len = 0;
    // The loader must report capacityFor(size) as its length, with the file's bytes at the start:
    // a 70-byte file gives 1024.
    void *read = VELMFdtBlobReadLen(dtb.c_str(), &len);
    FUZZ_CHECK(read != nullptr && len == capacityFor(blob.size()));
    FUZZ_CHECK(memcmp(read, blob.data(), blob.size()) == 0);
    void *again = nullptr;
    size_t len2 = 0;
    // The error-reporting loader must succeed with the same length; its copy is freed at once.
    FUZZ_CHECK(VELMFdtBlobReadErrLen(dtb.c_str(), &again, &len2) == 0 && len2 == len);
    free(again);

    // What libfdt may walk: a header it accepts whose sizes lie in the file.
    bool usable = blob.size() >= sizeof(struct fdt_header) && fdt_check_header(read) == 0 &&
                  fdt_totalsize(read) <= blob.size();
    // Checks the accessors on root nodes and their direct subnodes only, two levels deep.
    if (usable) {
        for (int node = fdt_first_subnode(read, 0); node >= 0; node = fdt_next_subnode(read, node)) {
            checkAccessors(read, node);
            for (int sub = fdt_first_subnode(read, node); sub >= 0; sub = fdt_next_subnode(read, sub)) {
                checkAccessors(read, sub);
            }
        }
    }
    // Runs even on an unusable blob, where the node list must be empty and the system slot count
    // 0.
    checkModelQueries(read, usable);
    // Freed before the device checks, because those queries load the tree themselves.
    free(read);
    // Two of the devices, by the last byte (every query loads the tree anew).
    uint8_t pick = data[size - 1];
    // The low three bits and the next three bits pick the two devices: 10 picks "sata1p2" and then
    // "/dev/sata2".
    checkDevice(kDevices[pick % 8]);
    checkDevice(kDevices[(pick >> 3) % 8]);
    return 0;
}
