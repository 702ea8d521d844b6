// The string parsers of outside text: the partition tool's listing line,
// build phases, volume paths, key/value splitting, trimming and the UTF-8
// functions.  The first input byte picks the parser; the rest is its text
// (two texts where two are compared, split at the first NUL).
#include "fuzz_common.h"
#include "qarnc.h"
#include "updt.h"
#include "velm.h"

#include <cerrno>
#include <climits>

namespace {

// A field of decimal digits only that fits in max.
bool plainNumber(std::string_view text, int base, unsigned long long max, unsigned long long *value)
{
    // An empty field is not a number, so a blank column never matches.
    if (text.empty()) {
        return false;
    }
    unsigned long long v = 0;
    for (char c : text) {
        int d;
        // Hexadecimal letters of either case count as digits only when base is 16.
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        // This rejects a digit that would push v past max, without overflowing first: v*base+d <=
        // max holds exactly when v <= (max-d)/base. With base 10 and max 255, v=25 and d=6 gives
        // (255-6)/10=24, so it is rejected; d=5 gives 25 and yields 255.
        if (v > (max - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) {
            return false;
        }
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    *value = v;
    return true;
}

// The fields of the line as the listing has them.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        // Fields are separated by runs of spaces and tabs.
        at = line.find_first_not_of(" \t", at);
        // A newline ends the line, so any text after the first newline gives no fields.
        if (at == std::string_view::npos || line[at] == '\n') {
            break;
        }
        // A field ends at the next space, tab or newline, or at the end of the text. For example,
        // "/dev/sata1p1   8192 4980480 fd Linux" yields "/dev/sata1p1", "8192", "4980480", "fd"
        // and "Linux".
        size_t end = line.find_first_of(" \t\n", at);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

void partitionLine(const std::string &line)
{
    // These arbitrary starting values make a success that left start or type unwritten fail the
    // comparisons below.
    unsigned long long start = 12345;
    unsigned type = 678;
    long long size = UPDTParsePartitionLine(line.c_str(), &start, &type);
    if (size < 0) {
        // On failure the parser must give -1 and no other negative value.
        FUZZ_CHECK(size == -1);
        return;
    }
    // A size is only given for a line whose numbers are plain and in range.
    auto f = fields(std::string_view(line.c_str()));
    FUZZ_CHECK(f.size() >= 4);
    unsigned long long wantStart, wantSize, wantType;
    FUZZ_CHECK(plainNumber(f[1], 10, ULLONG_MAX, &wantStart) && wantStart == start);
    // The size field must also fit in LLONG_MAX, because it comes back as a long long.
    FUZZ_CHECK(plainNumber(f[2], 10, LLONG_MAX, &wantSize) && wantSize == static_cast<unsigned long long>(size));
    std::string_view kind = f[3];
    // A "0x" or "0X" prefix is dropped only when digits follow it. A bare "0x" stays as it is and
    // fails below on the 'x'.
    if (kind.size() > 2 && kind[0] == '0' && (kind[1] == 'x' || kind[1] == 'X')) {
        kind.remove_prefix(2);
    }
    // The type is hexadecimal, so "fd" gives 253 and "0x83" gives 0x83.
    FUZZ_CHECK(plainNumber(kind, 16, UINT_MAX, &wantType) && wantType == type);
}

void buildPhase(const std::string &a, const std::string &b)
{
    int ab = UPDTCompareBuildPhase(a.c_str(), b.c_str());
    int ba = UPDTCompareBuildPhase(b.c_str(), a.c_str());
    // The result is a sign of -1, 0 or 1, never a raw difference.
    FUZZ_CHECK(ab >= -1 && ab <= 1);
    // Swapping the arguments must flip the sign, as with "7.1.rc" and "7.1.beta".
    FUZZ_CHECK(ab == -ba);
    // Any phase compares equal to itself.
    FUZZ_CHECK(UPDTCompareBuildPhase(a.c_str(), a.c_str()) == 0);
}

void volumePath(const std::string &path)
{
    // -7 marks an output the parser never wrote.
    int number = -7, type = -7;
    int rc = VELMVolumePathParse(path.c_str(), &number, &type);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 1) {
        FUZZ_CHECK(number >= 0);
        // A path accepted as a volume path must begin with "/volume".
        FUZZ_CHECK(strncmp(path.c_str(), "/volume", 7) == 0);
    }
    VolumePathInfo info;
    // The 0x5a filler leaves basePath unterminated unless the parser writes a terminator, which
    // the strnlen check below then catches.
    memset(&info, 0x5a, sizeof info);
    rc = VELMVolumePathParseEx(path.c_str(), &info);
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == 0) {
        size_t n = strnlen(info.basePath, sizeof info.basePath);
        FUZZ_CHECK(n < sizeof info.basePath);
        // The base of a path on a volume is where the path begins.
        FUZZ_CHECK(strncmp(path.c_str(), info.basePath, n) == 0);
    }
}

void sepPair(const std::string &text)
{
    SzList *list = QARNCSzListAlloc(0);
    if (list == nullptr) {
        return;
    }
    // The list is passed by address, so the call may replace it. That is why it is read and freed
    // only through list afterwards.
    int rc = QARNCStrSepPair(text.c_str(), &list);
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == 0) {
        // Success gives exactly a key and a value, and the key is non-empty and holds no '='.
        FUZZ_CHECK(list->nItem == 2);
        FUZZ_CHECK(QARNCSzListGet(list, 0)[0] != '\0');
        FUZZ_CHECK(strchr(QARNCSzListGet(list, 0), '=') == nullptr);
    } else {
        // On failure at most one item may be left behind.
        FUZZ_CHECK(list->nItem <= 1);
    }
    QARNCSzListFree(list);
}

void trim(const std::string &src, const std::string &set)
{
    const char *s = src.c_str();
    size_t len = strlen(s);
    // len+1 bytes hold the whole source plus its terminator. The 0x7f filler shows whether a
    // terminator was actually written.
    std::string out(len + 1, '\x7f');
    // An empty set text is passed as nullptr.
    int n = QARNCStrTrim(s, out.data(), set.empty() ? nullptr : set.c_str());
    FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) <= len);
    FUZZ_CHECK(strlen(out.c_str()) == static_cast<size_t>(n));
    // The trimmed text must be a substring of the source.
    FUZZ_CHECK(strstr(s, out.c_str()) != nullptr);
    std::string inPlace(s);
    // With no destination the trim works in place, and it must give the same count and text.
    FUZZ_CHECK(QARNCStrTrim(inPlace.data(), nullptr, set.empty() ? nullptr : set.c_str()) == n);
    FUZZ_CHECK(strcmp(inPlace.c_str(), out.c_str()) == 0);

    // The same checks are repeated for QARNCStrTrimSpace.
    std::string spaced(len + 1, '\x7f');
    int m = QARNCStrTrimSpace(s, spaced.data());
    FUZZ_CHECK(m >= 0 && static_cast<size_t>(m) <= len);
    FUZZ_CHECK(strlen(spaced.c_str()) == static_cast<size_t>(m));
    std::string spacedInPlace(s);
    FUZZ_CHECK(QARNCStrTrimSpace(spacedInPlace.data(), nullptr) == m);
    FUZZ_CHECK(strcmp(spacedInPlace.c_str(), spaced.c_str()) == 0);
}

void utf8(const std::string &a, const std::string &b)
{
    int ab = QARNCUnicodeUtf8StrCaseCmp(a.c_str(), b.c_str());
    int ba = QARNCUnicodeUtf8StrCaseCmp(b.c_str(), a.c_str());
    // -2 lies outside the ordering, so symmetry is checked only when neither direction returns it.
    FUZZ_CHECK(ab >= -2 && ab <= 1);
    if (ab != -2 && ba != -2) {
        FUZZ_CHECK(ab == -ba);
    }
    int aa = QARNCUnicodeUtf8StrCaseCmp(a.c_str(), a.c_str());
    FUZZ_CHECK(aa == 0 || aa == -2);

    // A null buffer of size 0 asks only for the length of the upper-cased text. -1 is the one
    // failure allowed.
    int need = QARNCUnicodeUtf8StrUpper(a.c_str(), nullptr, 0);
    FUZZ_CHECK(need >= -1);
    if (need >= 0) {
        std::string exact(static_cast<size_t>(need) + 1, '\x7f');
        FUZZ_CHECK(QARNCUnicodeUtf8StrUpper(a.c_str(), exact.data(), need + 1) == need);
        FUZZ_CHECK(strlen(exact.c_str()) == static_cast<size_t>(need));
        if (need > 0) {
            // With a buffer one byte short, the call still reports the full length but leaves an
            // empty string. For example, need=4 and size 4 give 4 with shortBuf[0]=='\0'.
            std::string shortBuf(static_cast<size_t>(need), '\x7f');
            FUZZ_CHECK(QARNCUnicodeUtf8StrUpper(a.c_str(), shortBuf.data(), need) == need);
            FUZZ_CHECK(shortBuf[0] == '\0');
        }
    }

    // The same text as UTF-16 code units (pairs of bytes), into buffers of
    // every small capacity.
    std::u16string units;
    // Bytes are taken in little-endian pairs: an odd last byte is dropped and a zero unit stops
    // the text. "ss\xff" gives one unit, 0x7373.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t u = static_cast<char16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8));
        if (u == 0) {
            break;
        }
        units.push_back(u);
    }
    for (int capacity : {1, 2, 3, 8, 64}) {
        // The buffer comes from malloc because the call takes its address and may replace it.
        auto *buf = static_cast<char16_t *>(malloc(sizeof(char16_t) * static_cast<size_t>(capacity)));
        int n = QARNCUnicodeUtf16StrUpper(units.c_str(), &buf, capacity);
        FUZZ_CHECK(n >= -1);
        if (n >= 0) {
            // The result must be terminated at index n.
            FUZZ_CHECK(buf[n] == 0);
        }
        free(buf);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Each seed begins with its selector byte. Seeds with two texts are built with fuzz::join.
    fuzz::writeSeeds({
        std::string("P/dev/sata1p1   8192 4980480 fd Linux raid autodetect\n"),
        std::string("P/dev/sata1p3\t9000000\t1000\t83 Linux\n"),
        fuzz::join({"B7.1.rc", "7.1.beta"}),
        fuzz::join({"B1.10.2", "1.9"}),
        std::string("V/volume1/share"),
        std::string("V/volumeUSB2/usbshare1-2/x"),
        std::string("V/volumeSATA/satashare3-4"),
        std::string("V/volumeX12"),
        std::string("V/volume1.snap_3/a"),
        std::string("S key = \"value\" "),
        fuzz::join({"T\t \"quoted\" \r\n", " \""}),
        fuzz::join({"U\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"}),
        fuzz::join({"U\xef\xac\x80", "ss\xff"}),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty input has no selector byte.
    if (size == 0) {
        return 0;
    }
    // The text after the selector is split into parts, and the two-text parsers read parts[1].
    auto parts = fuzz::split(data + 1, size - 1, 1);
    switch (data[0]) {
    case 'P': partitionLine(parts[0]); break;
    case 'B': buildPhase(parts[0], parts[1]); break;
    case 'V': volumePath(parts[0]); break;
    case 'S': sepPair(parts[0]); break;
    case 'T': trim(parts[0], parts[1]); break;
    case 'U': utf8(parts[0], parts[1]); break;
    // Any other selector byte is ignored.
    default: break;
    }
    return 0;
}
