// The device-bound vault on fuzzed files: opening a vault file of any size
// and content (only a regular file of exactly 512 bytes that decrypts under
// the key opens), sealing content and opening it again, and the digests of
// the kernel's MAC address and processor texts that the key is made from.
// The first input byte picks the part:
//   'V' KEY(32) NONCE(24) FILE   the vault file as it stands
//   'S' KEY(32) NONCE(24) CONTENT(496) FLIP   sealed, opened, then one bit flipped
//   'M' COUNT \0 MACS            the MAC digest
//   'C' CPUINFO                  the legacy processor digest
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "updt.h"
#include "updater_vault_internal.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

namespace {

std::string dir;
std::string vault;

constexpr size_t kKey = 32;
constexpr size_t kNonce = 24;

void openAsItStands(const uint8_t *data, size_t size)
{
    if (size < kKey + kNonce) {
        return;
    }
    std::string file(reinterpret_cast<const char *>(data) + kKey + kNonce, size - kKey - kNonce);
    fuzz::writeFile(vault, file);
    unsigned char plain[VaultContentSize];
    memset(plain, 0x5a, sizeof(plain));
    bool ok = VaultOpenFile(vault.c_str(), data, data + kKey, plain, (data[0] & 1) != 0);
    // Only what the key and nonce sealed opens.
    unsigned char want[VaultContentSize];
    bool authentic = file.size() == VaultFileSize &&
                     crypto_secretbox_open_easy(want, reinterpret_cast<const unsigned char *>(file.data()),
                                                VaultFileSize, data + kKey, data) == 0;
    FUZZ_CHECK(ok == authentic);
    if (ok) {
        FUZZ_CHECK(memcmp(plain, want, sizeof(want)) == 0);
    }
}

void sealAndOpen(const uint8_t *data, size_t size)
{
    if (size < kKey + kNonce + VaultContentSize + 2) {
        return;
    }
    const uint8_t *key = data;
    const uint8_t *nonce = data + kKey;
    const uint8_t *content = nonce + kNonce;
    unlink(vault.c_str());
    FUZZ_CHECK(VaultSealTo(dir.c_str(), vault.c_str(), key, nonce, content, VaultContentSize));
    struct stat st;
    FUZZ_CHECK(stat(vault.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == VaultFileSize &&
               (st.st_mode & 07777) == 0400);
    unsigned char plain[VaultContentSize];
    FUZZ_CHECK(VaultOpenFile(vault.c_str(), key, nonce, plain, false));
    FUZZ_CHECK(memcmp(plain, content, VaultContentSize) == 0);

    // Any other key, or one flipped bit of the file, does not open it.
    unsigned char other[kKey];
    memcpy(other, key, kKey);
    other[data[size - 1] % kKey] ^= 1;
    FUZZ_CHECK(!VaultOpenFile(vault.c_str(), other, nonce, plain, true));
    std::string file = fuzz::readFile(vault);
    size_t bit = (static_cast<size_t>(data[size - 2]) << 8 | data[size - 1]) % (VaultFileSize * 8);
    file[bit / 8] = static_cast<char>(file[bit / 8] ^ (1 << (bit % 8)));
    fuzz::writeFile(vault, file);
    FUZZ_CHECK(!VaultOpenFile(vault.c_str(), key, nonce, plain, true));
    // A shorter or longer file is no vault.
    fuzz::writeFile(vault, file.substr(0, VaultFileSize - 1));
    FUZZ_CHECK(!VaultOpenFile(vault.c_str(), key, nonce, plain, true));
}

void macDigest(const uint8_t *data, size_t size)
{
    auto parts = fuzz::split(data, size, 1);
    std::string countPath = dir + "/netif_num", macPath = dir + "/mac_addresses";
    fuzz::writeFile(countPath, parts[0]);
    fuzz::writeFile(macPath, parts[1]);
    unsigned char out[16];
    bool ok = VaultMacDigestFrom(countPath.c_str(), macPath.c_str(), out, sizeof(out));

    // The count (the first line's leading number, 1 to 65535) and as many
    // lines of exactly twelve hexadecimal digits.
    std::string first = parts[0].substr(0, parts[0].find('\n'));
    first = first.substr(0, std::min(first.size(), static_cast<size_t>(31)));
    first = first.substr(0, strlen(first.c_str()));
    char *end = nullptr;
    unsigned long count = strtoul(first.c_str(), &end, 10);
    bool counted = end != first.c_str() && count >= 1 && count <= 65535;
    std::string macs;
    size_t at = 0;
    bool lines = counted;
    for (unsigned long i = 0; lines && i < count; ++i) {
        std::string line = parts[1].substr(at, 13);
        lines = line.size() == 13 && line[12] == '\n';
        for (size_t j = 0; lines && j < 12; j += 2) {
            lines = isxdigit(static_cast<unsigned char>(line[j])) && isxdigit(static_cast<unsigned char>(line[j + 1]));
            macs.push_back(static_cast<char>(strtoul(line.substr(j, 2).c_str(), nullptr, 16)));
        }
        at += 13;
    }
    FUZZ_CHECK(ok == lines);
    if (ok) {
        unsigned char want[16];
        crypto_generichash(want, sizeof(want), reinterpret_cast<const unsigned char *>(macs.data()), macs.size(),
                           nullptr, 0);
        FUZZ_CHECK(memcmp(out, want, sizeof(want)) == 0);
    }
    FUZZ_CHECK(!VaultMacDigestFrom(countPath.c_str(), macPath.c_str(), out, 15));
    FUZZ_CHECK(!VaultMacDigestFrom(countPath.c_str(), macPath.c_str(), out, 65));
}

void cpuDigest(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string path = dir + "/cpuinfo";
    fuzz::writeFile(path, text);
    unsigned char out[64];
    size_t len = 16 + size % 49;
    FUZZ_CHECK(VaultLegacyCpuDigestFrom(path.c_str(), out, len));
    // Every line with its line end, but the two clock lines.
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
        at += line.size();
        if (line.find("cpu MHz\t\t:") == std::string::npos && line.find("bogomips\t:") == std::string::npos) {
            kept += line;
        }
    }
    unsigned char want[64];
    crypto_generichash(want, len, reinterpret_cast<const unsigned char *>(kept.data()), kept.size(), nullptr, 0);
    FUZZ_CHECK(memcmp(out, want, len) == 0);
}

std::string sealed(const unsigned char key[32], const unsigned char nonce[24], const std::string &content)
{
    std::string cipher(VaultFileSize, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(cipher.data()),
                          reinterpret_cast<const unsigned char *>(content.data()), VaultContentSize, nonce, key);
    return cipher;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (sodium_init() < 0) {
        abort();
    }
    dir = fuzz::tempDir() + "/bootmnt";
    mkdir(dir.c_str(), 0755);
    vault = dir + "/Sone.9";
    unsigned char key[32], nonce[24];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    for (int i = 0; i < 24; ++i) {
        nonce[i] = static_cast<unsigned char>(0x51 + i);
    }
    std::string head = std::string(reinterpret_cast<char *>(key), 32) + std::string(reinterpret_cast<char *>(nonce), 24);
    std::string content(VaultContentSize, 'p');
    content.replace(0, 12, "secret-token");
    std::string cpu = "processor\t: 0\nvendor_id\t: FakeVendor\ncpu MHz\t\t: 2400.000\nflags\t\t: fpu vme\n"
                      "bogomips\t: 4800.00\ncpu MHz : not a clock line\n\nprocessor\t: 1\n";
    fuzz::writeSeeds({
        "V" + head + sealed(key, nonce, content),
        "V" + head + sealed(key, nonce, content).substr(0, 511),
        "V" + head + sealed(key, nonce, content) + "x",
        "S" + head + content + "\x01\x02",
        "M" + fuzz::join({"2\n", "001132aabbcc\n001132aabbcd\n"}),
        "M" + fuzz::join({"3", "001132aabbcc\n001132AABBCD\n0011\n"}),
        "M" + fuzz::join({"-1\n", "001132aabbcc\n"}),
        "M" + fuzz::join({"1", "0011 2aabbcc\n"}),
        "C" + cpu,
        "C" + cpu.substr(0, cpu.size() - 1),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    switch (data[0]) {
    case 'V': openAsItStands(data + 1, size - 1); break;
    case 'S': sealAndOpen(data + 1, size - 1); break;
    case 'M': macDigest(data + 1, size - 1); break;
    case 'C': cpuDigest(data + 1, size - 1); break;
    default: break;
    }
    return 0;
}
