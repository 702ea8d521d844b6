// The disk action files (XML through libxml2) on a fuzzed file: the parse
// into the table (as the required file, then again as the optional custom
// file), the action names, the build ranges of each entry and the adapter
// card name patterns.  Input: BUILD (4 bytes, little-endian) FLAGS XML.
// The adapter cards are found under a private stand-in of the kernel's
// device directories (fuzz::adapterCardSysfs): "sata1" sits on card A,
// "nvme0n1" on card C, "sata9" on none, "usb1" is of no kind a card holds.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "velm.h"
#include "disk/disk_internal.h"
#include "slot_internal.h"

#include <climits>
#include <regex.h>

namespace {

std::string file;

bool number(const char **p, const char *end, unsigned long long *v)
{
    const char *s = *p;
    unsigned long long n = 0;
    while (s < end && *s >= '0' && *s <= '9') {
        n = n * 10 + static_cast<unsigned>(*s - '0');
        if (n > UINT_MAX) {
            return false;
        }
        ++s;
    }
    if (s == *p) {
        return false;
    }
    *p = s;
    *v = n;
    return true;
}

// The build ranges as stated: "lo-hi" items separated by ",", only the last
// of which may be "lo-$".
int rangesModel(unsigned build, const std::string &ranges)
{
    size_t start = 0;
    for (;;) {
        size_t comma = ranges.find(',', start);
        bool last = comma == std::string::npos;
        std::string item = ranges.substr(start, last ? std::string::npos : comma - start);
        const char *p = item.c_str();
        const char *end = p + item.size();
        unsigned long long lo = 0, hi = 0;
        if (number(&p, end, &lo) && p < end && *p == '-') {
            ++p;
            if (last && end - p == 1 && *p == '$') {
                if (lo <= build) {
                    return 1;
                }
            } else if (number(&p, end, &hi) && p == end && lo <= build && build <= hi) {
                return 1;
            }
        }
        if (last) {
            return 0;
        }
        start = comma + 1;
    }
}

bool regexModel(const char *text, const char *pattern)
{
    regex_t re;
    if (!velm_disk::RegexFits(pattern, REG_EXTENDED) || regcomp(&re, pattern, REG_EXTENDED) != 0) {
        return false;
    }
    bool hit = regexec(&re, text, 0, nullptr, REG_NOTEOL) == 0;
    regfree(&re);
    return hit;
}

void checkEntry(const DiskActionEntry &e, unsigned build)
{
    for (const char *field : {e.model, e.firmware, e.serial, e.actionName, e.eunit, e.version, e.vendor,
                              e.adaptercard, e.extraInfo}) {
        FUZZ_CHECK(strnlen(field, 32) < 32);
    }
    FUZZ_CHECK(e.internal == 0 || e.internal == 1);
    FUZZ_CHECK(e.action >= 0 && e.action < DiskActionUnknown);
    int again = -1;
    char canon[32];
    FUZZ_CHECK(VELMDiskParseAction(e.actionName, &again, canon, sizeof(canon)) == 0);
    FUZZ_CHECK(again == e.action && strcmp(canon, e.actionName) == 0);

    if (e.version[0] != '\0') {
        std::vector<unsigned> builds = {build, 0, UINT_MAX};
        for (const char *p = e.version; *p != '\0'; ++p) {
            if (*p >= '0' && *p <= '9' && (p == e.version || p[-1] < '0' || p[-1] > '9')) {
                unsigned long long v = strtoull(p, nullptr, 10);
                if (v <= UINT_MAX) {
                    builds.push_back(static_cast<unsigned>(v));
                    builds.push_back(static_cast<unsigned>(v) + 1);
                    builds.push_back(static_cast<unsigned>(v) - 1);
                }
            }
        }
        for (unsigned b : builds) {
            FUZZ_CHECK(VELMDiskActionVersionMatch(b, e.version) == rangesModel(b, e.version));
        }
    }

    // The card name each disk is judged by: 5 (no card can hold it) matches
    // nothing, an empty pattern every disk.
    const struct {
        const char *disk;
        const char *name;
    } disks[] = {{"sata1", "M2CARD-A"}, {"/dev/nvme0n1p2", "M2CARD-C"}, {"sata9", "ON-BOARD"}, {"usb1", nullptr}};
    for (const auto &d : disks) {
        int want = e.adaptercard[0] == '\0' ? 1 : d.name != nullptr && regexModel(d.name, e.adaptercard) ? 1 : 0;
        FUZZ_CHECK(VELMDiskActionAdapterCardMatch(d.disk, e.adaptercard) == want);
    }

    // The model pattern over the texts of the entry: with the end of the
    // text no line end, "$" never matches there.
    for (const char *text : {e.serial, e.firmware, e.extraInfo}) {
        int hit = VELMDiskRegexMatch(text, e.model, REG_EXTENDED, REG_NOTEOL, 0);
        FUZZ_CHECK(hit == (regexModel(text, e.model) ? 1 : 0));
        size_t n = strlen(e.model);
        if (hit == 1 && n > 1 && e.model[n - 1] == '$') {
            bool plain = true;
            for (size_t i = 0; i + 1 < n; ++i) {
                plain = plain && isalnum(static_cast<unsigned char>(e.model[i]));
            }
            FUZZ_CHECK(!plain);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static std::string sys = fuzz::tempDir() + "/sys";
    fuzz::adapterCardSysfs(sys);
    M2CardSysfsRoot = sys.c_str();
    file = fuzz::tempDir() + "/diskaction.xml";
    auto seed = [](unsigned build, char flags, const std::string &xml) {
        std::string s(reinterpret_cast<const char *>(&build), 4);
        return s + flags + xml;
    };
    fuzz::writeSeeds({
        seed(1500, 0,
             "<?xml version=\"1.0\"?>\n<disk_control>\n"
             "<disk model=\"  ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\">ncq_off</disk>\n"
             "<disk MODEL='\"WD.*\"' FirmWare=\" 80.00A80 \" Serial=\"S1\" EUNIT=\"EBX-B\" "
             "Version=\"1000-2000\" VENDOR=\"^ATA\" AdapterCard=\"M2CARD-A\" "
             "Extra_Info=\"sixty\" bogus=\"x\">Timeout_15</disk>\n"
             "<disk model=\"X\" internal=\"\">Sct_Off</disk>\n"
             "<disk model=\"dropped\">NO_SUCH_ACTION</disk>\n"
             "<disk model=\"empty\"></disk>\n"
             "<other model=\"ALL\">SCT_OFF</other>\n"
             "<disk model=\"last\">dummy</disk>\n"
             "</disk_control>\n"),
        seed(3500, 1,
             "<disk_control><disk model=\"ALL\" version=\"3000-$,1000-2000\">sct_off</disk>"
             "<disk model=\"VLM$\" version=\"1000-2000,3000-$\" adaptercard=\"M2CARD-[AC]\">WCACHE_OFF</disk>"
             "<disk model=\"ST\" eunit=\"ALL\" internal=\"1\"><![CDATA[NCQ_]]>ON</disk></disk_control>"),
        seed(7, 0, "<!DOCTYPE d [<!ENTITY x \"SCT_OFF\">]><disk_control><disk model=\"a\">&x;</disk>"
                   "<disk adaptercard=\"ON-BOARD|M2CARD-C\">START_STOP</disk></disk_control>"),
        seed(0, 1, "<disk_control_custom><disk model=\"ALL\">EPC_OFF</disk></disk_control_custom>"),
        seed(1, 0, "<disk_control></disk_control>"),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    unsigned build;
    memcpy(&build, data, 4);
    int optional = data[4] & 1;
    fuzz::writeFile(file, std::string_view(reinterpret_cast<const char *>(data) + 5, size - 5));

    DiskActionTable table = {0, nullptr};
    int rc = VELMDiskParseEnum(file.c_str(), &table, VELM_DISK_ACTION_XPATH, optional);
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc != 0) {
        // A required file that fails leaves nothing behind.
        FUZZ_CHECK(!optional && table.entries == nullptr);
        return 0;
    }
    FUZZ_CHECK(table.count >= 0 && (table.count == 0 || table.entries != nullptr));
    for (int i = 0; i < table.count; ++i) {
        checkEntry(table.entries[i], build);
    }

    // The same file as the custom file: its entries (if its root is the
    // custom one) come after those there are; read once more with the
    // required query it adds the first entries again at the end.
    int count = table.count;
    std::vector<DiskActionEntry> first(table.entries, table.entries + count);
    FUZZ_CHECK(VELMDiskParseEnum(file.c_str(), &table, VELM_DISK_ACTION_CUSTOM_XPATH, 1) == 0);
    FUZZ_CHECK(table.count >= count);
    FUZZ_CHECK(count == 0 || memcmp(table.entries, first.data(), sizeof(DiskActionEntry) * count) == 0);
    for (int i = count; i < table.count; ++i) {
        checkEntry(table.entries[i], build);
    }
    int before = table.count;
    FUZZ_CHECK(VELMDiskParseEnum(file.c_str(), &table, VELM_DISK_ACTION_XPATH, 1) == 0);
    FUZZ_CHECK(table.count == before + count);
    FUZZ_CHECK(count == 0 || memcmp(table.entries + before, first.data(), sizeof(DiskActionEntry) * count) == 0);

    FUZZ_CHECK(VELMDiskParseEnumFree(&table) == 0);
    FUZZ_CHECK(table.entries == nullptr);
    return 0;
}
