// The fixed device of the vault tests, shared by the unit tests of the vault
// routines and the end-to-end tests of `updater -k pre`: its kernel entries,
// processor text and PKI library copies, the digests and keys that do not
// depend on the processor (worked out with another BLAKE2b implementation),
// and vault files sealed and opened with secretbox outside the program.
#pragma once

#include "sandbox.h"

#include <cstdio>
#include <map>
#include <sodium.h>
#include <string>
#include <vector>

namespace vault_fixture {

// The stored layout: 496 bytes of content, sealed to 512.
constexpr size_t kContentSize = 496;
constexpr size_t kFileSize = 512;

// The device of the known answers.
constexpr char kSerial[] = "2150ABC123456";
constexpr char kMacs[] = "001132aabbcc\n001132aabbcd\n";

constexpr char kSerial16[] = "5185afe364e57fd602994e42626700d0";
constexpr char kMac16[] = "6d9e78427fb2e5c62bf1a243b0adf91e";
constexpr char kLegacy16[] = "755849b010481aef7bcece6e0419def0";
constexpr char kNonce[] = "5193db4997f1e3a0208a9257ec5110529e9f38e24ad9935d";
// The legacy key takes the processor from the text of cpuinfo() only.
constexpr char kLegacyKey[] = "4205d6db0563374ae2854fb7f31907989fcc35e2e4e00a2778d22a279fe71d39";

inline const char *const kPkiCopies[] = {
    "/var/packages/Docker/target/lib/libvelmpki.so",
    "/var/packages/Docker/target/lib/libvelmpki.so.6",
    "/var/packages/Hypervale/target/lib/libvelmpki.so",
    "/var/packages/Hypervale/target/lib/libvelmpki.so.6",
    "/var/packages/Letterdock-Server/target/lib/libvelmpki.so",
    "/var/packages/Letterdock-Server/target/lib/libvelmpki.so.6",
    "/var/packages/ZephyrixServer/target/lib/libvelmpki.so",
    "/var/packages/ZephyrixServer/target/lib/libvelmpki.so.6",
};

// A processor text of two processors with a flags line of more than 1 KB;
// only the clock values differ from one reading to the next.
inline std::string cpuinfo(const std::string &mhz, const std::string &bogomips)
{
    std::string flags = "flags\t\t: ";
    for (int i = 0; i < 150; ++i) {
        char feature[16];
        snprintf(feature, sizeof(feature), "%sfeat%03d", i == 0 ? "" : " ", i);
        flags += feature;
    }
    std::string text;
    for (int cpu = 0; cpu < 2; ++cpu) {
        text += "processor\t: " + std::to_string(cpu) + "\nvendor_id\t: FakeVendor\nmodel name\t: Fake CPU\n" +
                "cpu MHz\t\t: " + mhz + "\n" + flags + "\nbogomips\t: " + bogomips +
                "\ncpu MHz : not a clock line\n\n";
    }
    return text;
}

inline std::string hex(const unsigned char *data, size_t n)
{
    std::string s;
    char byte[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(byte, sizeof(byte), "%02x", data[i]);
        s += byte;
    }
    return s;
}

inline std::vector<unsigned char> unhex(const std::string &text)
{
    std::vector<unsigned char> bytes(text.size() / 2);
    size_t n = 0;
    sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &n, nullptr);
    bytes.resize(n);
    return bytes;
}

// The secrets of the vault.
inline std::string content()
{
    std::string plain(kContentSize, '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return plain;
}

// The vault file of content under a key (hex), with the device's nonce.
inline std::string seal(const std::string &plain, const std::string &keyHex)
{
    if (sodium_init() == -1) {
        return "";
    }
    auto key = unhex(keyHex);
    auto nonce = unhex(kNonce);
    std::string cipher(plain.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(cipher.data()),
                          reinterpret_cast<const unsigned char *>(plain.data()), plain.size(), nonce.data(),
                          key.data());
    return cipher;
}

// The content of a vault file under a key, or "" when it does not open.
inline std::string unseal(const std::string &cipher, const std::string &keyHex)
{
    if (cipher.size() != kFileSize || sodium_init() == -1) {
        return "";
    }
    auto key = unhex(keyHex);
    auto nonce = unhex(kNonce);
    std::string plain(kContentSize, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   reinterpret_cast<const unsigned char *>(cipher.data()), cipher.size(),
                                   nonce.data(), key.data()) != 0) {
        return "";
    }
    return plain;
}

using Entries = std::map<std::string, std::string>;

// The fixed device in an appliance of build 23722 whose packages carry the
// PKI library copies; entries replace kernel entries ("-": left out).
inline void device(sandbox::Appliance &a, const Entries &entries = {})
{
    Entries all = {
        {"velm_install_flag", "0"},
        {"velm_serial", kSerial},
        {"velm_internal_netif_num", "2"},
        // One line more than the count: only the counted lines make the key.
        {"velm_mac_addresses", std::string(kMacs) + "001132aabbce\n"},
    };
    for (const auto &[name, value] : entries) {
        all[name] = value;
    }
    for (const auto &[name, value] : all) {
        if (value != "-") {
            a.kernelEntry(name, value);
        }
    }
    // Other clock values than those the vault was sealed under.
    a.procFile("cpuinfo", cpuinfo("2400.000", "4800.00"));
    a.systemVersion({{"buildnumber", "23722"}});
    for (const char *copy : kPkiCopies) {
        a.writeFile(copy, "library");
    }
}

inline int copiesLeft(const sandbox::Appliance &a)
{
    int n = 0;
    for (const char *copy : kPkiCopies) {
        n += a.exists(copy) ? 1 : 0;
    }
    return n;
}

}  // namespace vault_fixture
