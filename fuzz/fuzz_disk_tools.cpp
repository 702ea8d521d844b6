// What the disk tools print and the program reads through a pipe: the SCT
// status dump of "sg_raw" (the temperature), the IDENTIFY dump of
// "sg_sat_identify" (SCT support), and the raw Identify Controller data and
// health log of the NVMe tool (serial, firmware, model, vendor and
// temperature).  The first input byte picks the tool; the rest is its
// output, handed to the reader as a stream (for the NVMe tool through the
// tool seam, so the whole read of the raw block runs).
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "velm.h"
#include "disk/disk_internal.h"
#include "nvme_internal.h"
#include "nvme_identify_block.h"

#include <algorithm>
#include <climits>

namespace {

// The current tool output; the readers, the tool seam and the expected values all work from it.
std::string output;
std::string outputFile;
std::string vendors;

// Runs in place of the NVMe tool: it checks the argument shape and opens the output file afresh on
// each call, so the Identify data and the health log come from the same bytes.
FILE *toolOpen(char *const argv[])
{
    FUZZ_CHECK(strcmp(argv[0], "nvme") == 0 && strcmp(argv[2], "--raw-binary") == 0);
    FUZZ_CHECK(strcmp(argv[3], "/dev/nvme0n1") == 0 && argv[4] == nullptr);
    return fopen(outputFile.c_str(), "re");
}

// Always reports exit status 0, so each tool run counts as successful.
int toolClose(FILE *stream)
{
    fclose(stream);
    return 0;
}

// A fresh handle for each reader, positioned at the start of the output.
FILE *stream()
{
    FILE *fp = fopen(outputFile.c_str(), "re");
    FUZZ_CHECK(fp != nullptr);
    return fp;
}

// The lines as the readers take them: pieces of at most 255 bytes.
std::vector<std::string> pieces(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        size_t len = std::min(end - at, static_cast<size_t>(255));
        out.push_back(text.substr(at, len));
        at += len;
    }
    return out;
}

// Returns the index-th hex number on the line (index 0 is the offset column), or -1 when there are
// fewer; strtol skips the spaces between them, and a text such as "-1a" comes back negative.
long field(const std::string &line, int index)
{
    const char *p = line.c_str();
    for (int i = 0;; ++i) {
        char *end = nullptr;
        long v = strtol(p, &end, 16);
        if (end == p) {
            return -1;
        }
        if (i == index) {
            return v;
        }
        p = end;
    }
}

void sct()
{
    FILE *fp = stream();
    int value = velm_disk::SctTemperatureRead(fp);
    // The whole output is read.
    FUZZ_CHECK(fgetc(fp) == EOF);
    fclose(fp);
    // A temperature is byte 200 of the status, at most 100 degrees.
    FUZZ_CHECK(value == -1 || (value >= 0 && value <= 100));
    int want = -1;
    // Only the first line whose offset exceeds 0xB8 decides; in a 16-byte dump that is line c0,
    // whose field 9 is byte 0xc0 + 8 = 200, and a value above 100, like the 0x6e seed, gives -1.
    for (const std::string &line : pieces(output)) {
        if (line.find('\0') != std::string::npos) {
            break;   // a NUL ends what the line reader gives of the rest
        }
        if (field(line, 0) > 0xB8) {
            long v = field(line, 9);
            want = v >= 0 && v <= 100 ? static_cast<int>(v) : -1;
            break;
        }
    }
    // With a NUL in the output only the range check above is made.
    if (output.find('\0') == std::string::npos) {
        FUZZ_CHECK(value == want);
    }
}

void identify()
{
    FILE *fp = stream();
    int support = velm_disk::SctIdentifyRead(fp);
    fclose(fp);
    FUZZ_CHECK(support == 0 || support == 1);
    if (output.find('\0') != std::string::npos) {
        return;
    }
    // Lines up to and including the IDENTIFY response header are skipped; without that header the
    // expected answer is 0.
    int want = 0;
    bool response = false;
    for (const std::string &line : pieces(output)) {
        if (!response) {
            response = line.find("Response for IDENTIFY DEVICE ATA") != std::string::npos;
            continue;
        }
        // The first line past offset c6 decides through bit 0 of its field 7; a line with fewer
        // fields gives 0.
        if (field(line, 0) > 0xC6) {
            long word = field(line, 7);
            want = word >= 0 ? static_cast<int>(word & 1) : 0;
            break;
        }
    }
    FUZZ_CHECK(support == want);
}

// The expected text of an Identify field: cut at its first NUL, then to size - 1 bytes so it fits
// with a terminator; a size of 1 gives an empty string.
std::string textField(size_t offset, size_t length, int size)
{
    std::string f = output.substr(offset, length);
    f.resize(strnlen(f.c_str(), f.size()));
    f.resize(std::min(f.size(), static_cast<size_t>(size - 1)));
    return f;
}

void nvme()
{
    // A shorter output makes every Identify reader fail with -1.
    bool whole = output.size() >= VELM_NVME_IDENTIFY_SIZE;
    char data[VELM_NVME_IDENTIFY_SIZE];
    FUZZ_CHECK(VELMNVMeIdentifyCtrlGet("nvme0n1", data) == (whole ? 0 : -1));
    if (whole) {
        FUZZ_CHECK(memcmp(data, output.data(), sizeof(data)) == 0);
    }
    // Buffers of 1, 8, 21 and 64 bytes test the size - 1 cut on each field; the 0x7f fill exposes
    // a missing terminator.
    for (int size : {1, 8, 21, 64}) {
        std::string fw(static_cast<size_t>(size), '\x7f'), sn(static_cast<size_t>(size), '\x7f');
        int rc = VELMNVMeFirmAndSerialRead("nvme0n1", fw.data(), size, sn.data(), size);
        FUZZ_CHECK(rc == (whole ? 0 : -1));
        // Serial is read from bytes 4 to 23, model from 24 to 63 and firmware from 64 to 71 of the
        // block.
        if (whole) {
            FUZZ_CHECK(fw.c_str() == textField(64, 8, size) && sn.c_str() == textField(4, 20, size));
        }
        std::string model(static_cast<size_t>(size), '\x7f');
        rc = VELMNVMeDiskModelGet("/dev/nvme0n1", model.data(), size);
        FUZZ_CHECK(rc == (whole ? 0 : -1));
        if (whole) {
            FUZZ_CHECK(model.c_str() == textField(24, 40, size));
        }
        std::string vendor(static_cast<size_t>(size), '\x7f');
        rc = VELMNVMeDiskVenderGet("nvme0n1", vendor.data(), size);
        if (!whole) {
            FUZZ_CHECK(rc == -1);
            continue;
        }
        const auto *b = reinterpret_cast<const unsigned char *>(output.data());
        // Vendor and subsystem ids are the first two little-endian 16-bit values of the block.
        unsigned id = b[0] | (b[1] << 8);
        unsigned sub = b[2] | (b[3] << 8);
        std::string want;
        bool named = true;
        // One id pair gets a fixed name cut to size - 1; any other id is looked up in the vendors
        // file under its "%#x" text, so 0x144d is looked up as "0x144d".
        if (id == 0x1987 && sub == 0x6d2a) {
            want = std::string("Velmorix").substr(0, static_cast<size_t>(size - 1));
        } else {
            char key[32];
            snprintf(key, sizeof(key), "%#x", id);
            std::string buf(static_cast<size_t>(size), '\0');
            named = QARNCFileGetKeyValue(vendors.c_str(), key, buf.data(), size, 0) > 0;
            want = buf.c_str();
        }
        if (!named) {
            // No name: the whole buffer is cleared.
            FUZZ_CHECK(rc == -1);
            FUZZ_CHECK(vendor.find_first_not_of('\0') == std::string::npos);
        } else {
            FUZZ_CHECK(rc == 0 && vendor.c_str() == want);
        }
    }
    int t = VELMNVMeTemperatureGet("nvme0n1");
    // The health log comes through the same seam and output; bytes 1 and 2 form a little-endian
    // value less 273, so the seed with 0x34 and 0x01 gives 308 - 273 = 35.
    if (output.size() >= VELM_NVME_SMART_LOG_SIZE) {
        const auto *b = reinterpret_cast<const unsigned char *>(output.data());
        FUZZ_CHECK(t == b[2] * 256 + b[1] - 273);
    } else {
        FUZZ_CHECK(t == -1);
    }
}

// A 512-byte dump in the shape the SCT reader parses, 16 bytes per line under a hex offset; each
// byte is its offset mod 256 except byte 200, which holds the temperature.
std::string sctDump(int temperature)
{
    std::string dump;
    for (int offset = 0; offset < 512; offset += 16) {
        char line[128];
        int n = snprintf(line, sizeof(line), " %02x    ", offset);
        for (int i = 0; i < 16; ++i) {
            int byte = offset + i == 200 ? temperature : (offset + i) & 0xff;
            n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), " %02x", byte);
        }
        dump += std::string(line) + "\n";
    }
    return dump;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    outputFile = fuzz::tempDir() + "/tool-output";
    vendors = fuzz::tempDir() + "/pci_vendor_ids.conf";
    fuzz::writeFile(vendors, "0x144d=Samsung\n0x1987=Phison\n0x8086=\"Intel Corporation\"\n0x1b4b=\n");
    NVMeVendorIdsFile = vendors.c_str();
    // Every NVMe tool run goes through toolOpen and toolClose, so no process is started.
    NVMeTool.open = toolOpen;
    NVMeTool.close = toolClose;

    std::string identify = "Response for IDENTIFY DEVICE ATA command:\n";
    // Thirty-two lines of eight words follow the header; field 7 of each line is 003f.
    for (int word = 0; word < 256; word += 8) {
        char line[128];
        snprintf(line, sizeof(line), " %02x    0040 3fff c837 0010 0000 0000 003f %04x\n", word,
                 word == 200 ? 0x003d : 0);
        identify += line;
    }
    std::string smart(512, '\0');
    smart[1] = '\x34';
    smart[2] = '\x01';
    fuzz::writeSeeds({
        "S" + sctDump(0x2a),
        "S" + sctDump(0x6e),
        "S" + std::string(" c0     00 01 02 03 04 05 06 07 -1a\n"),
        "I" + identify,
        "I" + std::string("no response line\n c8 0 0 0 0 0 0 ffff\n"),
        "N" + slottest::NVMeIdentifyBlock("\x4d\x14\x4d\x14", "Fast NVMe 1TB", "1.0"),
        "N" + slottest::NVMeIdentifyBlock("\x87\x19\x2a\x6d", "VLX-M2 400G", "2.0"),
        "N" + slottest::NVMeIdentifyBlock("\x86\x80\x00\x00", "", "") + smart,
        "N" + smart,
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte picks the reader and the remainder is written to the file that stream() and
    // toolOpen both open; any other first byte does nothing.
    output.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    fuzz::writeFile(outputFile, output);
    switch (data[0]) {
    case 'S': sct(); break;
    case 'I': identify(); break;
    case 'N': nvme(); break;
    default: break;
    }
    return 0;
}
