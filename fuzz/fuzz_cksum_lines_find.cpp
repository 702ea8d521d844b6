// The checksum-line search on a fuzzed "checksum.velm": the lines whose
// path field is the name (ignoring case, and with the paths below it, as
// the flags ask).  Input: FLAGS NAME \0 FILE.  The fields are read as the
// checksum file states them (runs of blanks between, a field cut at its
// width with the rest beginning the next one); lines whose crc and size
// fields fit their widths are compared with that reading exactly.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "qarnc.h"

#include <strings.h>

namespace {

std::string file;

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// The next field of at most width characters; false at the end of the line.
bool nextField(const std::string &line, size_t *at, size_t width, std::string *out)
{
    while (*at < line.size() && blank(line[*at])) {
        ++*at;
    }
    if (*at >= line.size()) {
        return false;
    }
    size_t start = *at;
    while (*at < line.size() && *at - start < width && !blank(line[*at])) {
        ++*at;
    }
    *out = line.substr(start, *at - start);
    return true;
}

bool matches(const std::string &path, const std::string &name, int flags)
{
    bool nocase = (flags & CksumLineIgnoreCase) != 0;
    auto same = [&](const std::string &a, const std::string &b) {
        return nocase ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
    };
    if (same(path, name)) {
        return true;
    }
    return (flags & CksumLineDirectory) != 0 && path.size() > name.size() && path[name.size()] == '/' &&
           same(path.substr(0, name.size()), name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    file = fuzz::tempDir() + "/checksum.velm";
    auto seed = [](int flags, const std::string &name, const std::string &text) {
        return std::string(1, static_cast<char>(flags)) + name + std::string(1, '\0') + text;
    };
    const std::string boot = "1234567890 3145728 zImage 2097160 400\n2233445566 3145728 bzImage 1000 401\n"
                             "3344556677 1024 zImage.old 2000 402\n4455667788 2048 rd.gz 3000 403\n"
                             "# Velmcksum 6293504 2103160 1206\n";
    fuzz::writeSeeds({
        seed(0, "zImage", boot),
        seed(CksumLineIgnoreCase, "ZIMAGE", boot + "5566778899 10 ZImage 11 12"),
        seed(CksumLineDirectory, "sas_fw_upgrade_tool",
             "1 10 sas_fw_upgrade_tool/fw.bin 20 30\n2 11 sas_fw_upgrade_tool 21 31\n3 12 sas_fw_upgrade_toolx/a 1 1\n"),
        seed(3, "H2OFFT-Lx64", "\t 11  22\tH2OFFT-Lx64 33 44\n#11 22 H2OFFT-Lx64 33 44\n11 22\n\n"),
        seed(0, "VERSION", std::string(300, 'a') + " 1 VERSION 2 3\n12345678901234567890 5 VERSION 6 7\n"),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    int flags = data[0] & 3;
    auto parts = fuzz::split(data + 1, size - 1, 1);
    const std::string &name = parts[0];
    fuzz::writeFile(file, parts[1]);

    SzList *lines = QARNCSzListAlloc(0);
    FUZZ_CHECK(lines != nullptr);
    int found = QARNCCksumLinesFind(file.c_str(), name.c_str(), flags, &lines);
    if (name.empty()) {
        FUZZ_CHECK(found == -1);
        QARNCSzListFree(lines);
        return 0;
    }
    FUZZ_CHECK(found >= 0 && found == lines->nItem);

    // The file's lines in order, each without its line end and, as a
    // text, ending at a NUL.
    std::vector<std::string> text;
    size_t at = 0;
    const std::string &content = parts[1];
    while (at < content.size()) {
        size_t nl = content.find('\n', at);
        std::string line = content.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? content.size() : nl + 1;
        text.push_back(line.substr(0, strlen(line.c_str())));
    }
    int taken = 0;
    for (const std::string &line : text) {
        bool isTaken = taken < lines->nItem && line == QARNCSzListGet(lines, taken);
        size_t pos = 0;
        std::string crc, sizeField, path;
        bool plain = line.empty() || line[0] != '#';
        bool fields = plain && nextField(line, &pos, 255, &crc) && nextField(line, &pos, 255, &sizeField);
        bool fits = fields && crc.size() <= 15 && sizeField.size() <= 15;
        bool hasPath = fields && nextField(line, &pos, 255, &path);
        if (fits) {
            FUZZ_CHECK(isTaken == (hasPath && matches(path, name, flags)));
        }
        if (!plain || !hasPath) {
            FUZZ_CHECK(!isTaken);   // no trailer, comment or short line is ever taken
        }
        taken += isTaken ? 1 : 0;
    }
    // Every line taken is one of the file's, in file order.
    FUZZ_CHECK(taken == lines->nItem);
    QARNCSzListFree(lines);
    return 0;
}
