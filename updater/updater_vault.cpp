// The device-bound vault on boot partition 2: its key is never stored but
// made afresh from the device's serial number, the MAC addresses of its
// internal interfaces and its processor.  Other programs of the appliance
// open the same file, so key, nonce and layout must stay exactly as they are.
#include "boot/boot.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"
#include "serial_number.h"
#include "updater_vault_internal.h"
#include "updt_hook.h"
#include "updt_vault.h"

#include <cctype>
#include <cerrno>
#include <cpuid.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char kNetifCount[] = "/proc/sys/kernel/velm_internal_netif_num";
constexpr const char kMacAddresses[] = "/proc/sys/kernel/velm_mac_addresses";
constexpr const char kCpuInfo[] = "/proc/cpuinfo";
constexpr size_t kPartDigest = 16;
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr int kMountAttempts = 5;

static_assert(kKeySize == 32 && kNonceSize == 24);
static_assert(VaultFileSize == VaultContentSize + crypto_secretbox_MACBYTES);

void hardwareCpuid(uint32_t leaf, uint32_t regs[4])
{
    __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
}

VaultCpuidFn gCpuid = hardwareCpuid;

bool digestLengthOk(size_t len)
{
    return len >= crypto_generichash_BYTES_MIN && len <= crypto_generichash_BYTES_MAX;
}

// A MAC address line holds six two-digit hexadecimal numbers and nothing
// else: the scan alone would also take a blank, a sign or "0x" inside one
// and read some other address.
bool twelveHexDigits(const char *line)
{
    for (int i = 0; i < 12; ++i) {
        if (!isxdigit(static_cast<unsigned char>(line[i]))) {
            return false;
        }
    }
    return true;
}

// The whole of a regular file's 512 bytes; false on a short read.
bool readVault(int fd, unsigned char *cipher)
{
    size_t got = 0;
    while (got < VaultFileSize) {
        ssize_t n = QARNCProcRead(fd, cipher + got, VaultFileSize - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// The key from the serial and MAC digests and a processor digest.
bool deriveKey(unsigned char key[32], bool (*cpuDigest)(unsigned char *, size_t))
{
    unsigned char part[kPartDigest];
    unsigned char result[kKeySize];
    crypto_generichash_state state;
    bool ok = crypto_generichash_init(&state, nullptr, 0, sizeof(result)) == 0;
    ok = ok && VaultSerialDigestGet(part, sizeof(part)) &&
         crypto_generichash_update(&state, part, sizeof(part)) == 0;
    ok = ok && VaultMacDigest(part, sizeof(part)) && crypto_generichash_update(&state, part, sizeof(part)) == 0;
    ok = ok && cpuDigest(part, sizeof(part)) && crypto_generichash_update(&state, part, sizeof(part)) == 0;
    ok = ok && crypto_generichash_final(&state, result, sizeof(result)) == 0;
    if (ok) {
        memcpy(key, result, sizeof(result));
    }
    sodium_memzero(part, sizeof(part));
    sodium_memzero(result, sizeof(result));
    sodium_memzero(&state, sizeof(state));
    return ok;
}

bool legacyKey(unsigned char key[32])
{
    return deriveKey(key, VaultLegacyCpuDigest);
}

bool loadWith(bool legacy, unsigned char *buf, size_t size)
{
    if (buf == nullptr || size != VaultContentSize) {
        return false;
    }
    unsigned char key[kKeySize];
    unsigned char nonce[kNonceSize];
    bool ok = false;
    if (!(legacy ? legacyKey(key) : VaultKeyDerive(key))) {
        syslog(LOG_ERR, legacy ? "fail to get legacy key" : "fail to get key");
    } else if (!VaultNonceGet(nonce, sizeof(nonce))) {
        syslog(LOG_ERR, "fail to get nonce");
    } else {
        ok = VaultOpenFile(UPDT_VAULT_FILE, key, nonce, buf, false);
    }
    sodium_memzero(key, sizeof(key));
    return ok;
}

// Makes the directory entry of a rename last.
bool syncDirectory(const char *dir)
{
    QARNCFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0;
}

}  // namespace

// quiet is the probe's form, which says nothing about a missing or
// malformed file.
bool VaultOpenFile(const char *path, const unsigned char key[32], const unsigned char nonce[24], unsigned char *out,
                   bool quiet)
{
    QARNCFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (!quiet) {
            syslog(LOG_CRIT, "unable to load the Vault (open), %s", strerror(errno));
        }
        return false;
    }
    bool ok = false;
    struct stat st;
    unsigned char cipher[VaultFileSize] = {};
    if (fstat(fd.get(), &st) != 0) {
        // nothing to say: the file is there but cannot be looked at
    } else if (!S_ISREG(st.st_mode)) {
        if (!quiet) {
            syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
        }
    } else if (st.st_size != static_cast<off_t>(VaultFileSize)) {
        if (!quiet) {
            syslog(LOG_CRIT, "invalid Vault: st_size");
        }
    } else if (!readVault(fd.get(), cipher)) {
        syslog(LOG_ERR, "unable to read the Vault");
    } else if (crypto_secretbox_open_easy(out, cipher, sizeof(cipher), nonce, key) != 0) {
        if (!quiet) {
            syslog(LOG_ERR, "fail to decrypt vault");
        }
    } else {
        ok = true;
    }
    if (fd.close() != 0) {
        syslog(LOG_CRIT, "unable to load the Vault (close), %s", strerror(errno));
    }
    return ok;
}

namespace {

// A flush that was interrupted leaves its temporary beside the vault: the
// name VaultFlush makes ("Sone.9." and six characters), root's own regular
// file.  Anything else of such a name (a link, another owner's) is left
// alone; nothing is followed.
void removeFlushLeftovers()
{
    QARNCFd held(open(UPDT_VAULT_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) {
        return;
    }
    DIR *dir = fdopendir(held.get());
    if (dir == nullptr) {
        return;
    }
    const int fd = held.release();   // the listing's now: closedir closes it
    static const char kPrefix[] = "Sone.9.";
    constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
    while (struct dirent *e = readdir(dir)) {
        const char *name = e->d_name;
        if (strncmp(name, kPrefix, kPrefixLength) != 0 || strlen(name) != kPrefixLength + 6 ||
            strspn(name + kPrefixLength, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") != 6) {
            continue;
        }
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
            st.st_nlink != 1) {
            continue;
        }
        if (unlinkat(fd, name, 0) == 0) {
            QARNC_LOG(LOG_ERR, "removed %s/%s left by an interrupted vault flush", UPDT_VAULT_DIR, name);
        }
    }
    closedir(dir);
}

}  // namespace

VaultCpuidFn VaultCpuidSet(VaultCpuidFn fn)
{
    VaultCpuidFn old = gCpuid;
    gCpuid = fn != nullptr ? fn : hardwareCpuid;
    return old;
}

bool VaultOpen()
{
    for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
        if (VELMBootPartitionLock() == 0) {
            removeFlushLeftovers();
            return true;
        }
    }
    return false;
}

bool VaultClose()
{
    for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
        if (VELMBootPartitionUnlock() == 0) {
            return true;
        }
    }
    return false;
}

bool VaultExists()
{
    struct stat st;
    return stat(UPDT_VAULT_FILE, &st) == 0;
}

bool VaultSerialDigest(unsigned char *out, size_t len)
{
    if (out == nullptr || !digestLengthOk(len)) {
        return false;
    }
    // Only the exact lower-case "yes" picks the pair's serial number; the
    // keys of existing vaults were made that way.
    char xa[255] = {};
    bool haAware = QARNCFileGetKeyValue(UPDT_SYSTEM_INFO_DEFAULTS, "support_xa", xa, sizeof(xa), 0) > 0 &&
                   strcmp(xa, "yes") == 0;
    SerialNumberGetter getter = haAware ? VELMSerialNumberGet : VELMSerialNumberBasicGet;
    char serial[36] = {};
    if (getter(serial, sizeof(serial)) < 0) {
        return false;
    }
    serial[sizeof(serial) - 1] = '\0';
    bool ok = crypto_generichash(out, len, reinterpret_cast<const unsigned char *>(serial), strlen(serial), nullptr,
                                 0) == 0;
    sodium_memzero(serial, sizeof(serial));
    return ok;
}

bool VaultSerialDigestGet(unsigned char *out, size_t len)
{
    return digestLengthOk(len) && VaultSerialDigest(out, len);
}

bool VaultNonceGet(unsigned char *out, size_t len)
{
    return digestLengthOk(len) && VaultSerialDigest(out, len);
}

bool VaultMacDigest(unsigned char *out, size_t len)
{
    return VaultMacDigestFrom(kNetifCount, kMacAddresses, out, len);
}

bool VaultMacDigestFrom(const char *countPath, const char *macPath, unsigned char *out, size_t len)
{
    if (out == nullptr || !digestLengthOk(len)) {
        return false;
    }
    unsigned long count = 0;
    if (FILE *f = fopen(countPath, "re")) {
        char text[32] = {};
        if (fgets(text, sizeof(text), f) != nullptr) {
            // A number beyond the range (or a negative one) stays out of it
            // rather than wrapping into it.
            char *end = nullptr;
            unsigned long n = strtoul(text, &end, 10);
            count = end != text ? n : 0;
        }
        fclose(f);  // NOLINT(cert-err33-c) read only: nothing to lose
    }
    if (count < 1 || count > 65535) {
        return false;
    }
    const size_t bytes = 6 * count;
    auto *macs = static_cast<unsigned char *>(sodium_malloc(bytes));
    if (macs == nullptr) {
        return false;
    }
    bool ok = false;
    if (FILE *f = fopen(macPath, "re")) {
        char *line = nullptr;
        size_t cap = 0;
        size_t filled = 0;
        for (; filled < count; ++filled) {
            ssize_t n = getline(&line, &cap, f);
            unsigned v[6];
            if (n != 13 || line[12] != '\n' || !twelveHexDigits(line) ||
                sscanf(line, "%02x%02x%02x%02x%02x%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
                break;
            }
            for (int i = 0; i < 6; ++i) {
                macs[filled * 6 + static_cast<size_t>(i)] = static_cast<unsigned char>(v[i]);
            }
        }
        free(line);
        fclose(f);  // NOLINT(cert-err33-c) read only: nothing to lose
        ok = filled == count && crypto_generichash(out, len, macs, bytes, nullptr, 0) == 0;
    }
    sodium_free(macs);
    return ok;
}

bool VaultCpuDigest(unsigned char *out, size_t len)
{
    if (out == nullptr || !digestLengthOk(len)) {
        return false;
    }
    uint32_t regs[4];
    gCpuid(1, regs);
    unsigned char signature[4];
    memcpy(signature, &regs[0], sizeof(signature));   // little-endian, as the processor holds it
    char brand[49] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        gCpuid(0x80000002u + i, regs);
        memcpy(brand + size_t{16} * i, regs, 16);
    }
    brand[48] = '\0';
    crypto_generichash_state state;
    bool ok = crypto_generichash_init(&state, nullptr, 0, len) == 0 &&
              crypto_generichash_update(&state, signature, sizeof(signature)) == 0 &&
              crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(brand), strlen(brand)) == 0 &&
              crypto_generichash_final(&state, out, len) == 0;
    sodium_memzero(&state, sizeof(state));
    return ok;
}

bool VaultLegacyCpuDigest(unsigned char *out, size_t len)
{
    return VaultLegacyCpuDigestFrom(kCpuInfo, out, len);
}

bool VaultLegacyCpuDigestFrom(const char *path, unsigned char *out, size_t len)
{
    if (out == nullptr || !digestLengthOk(len)) {
        return false;
    }
    FILE *f = fopen(path, "re");
    if (f == nullptr) {
        return false;
    }
    // The clock lines change from one reading to the next; the rest of the
    // text is kept byte for byte, each line with its line end.
    static const char kMhz[] = "cpu MHz\t\t:";
    static const char kBogomips[] = "bogomips\t:";
    crypto_generichash_state state;
    bool ok = crypto_generichash_init(&state, nullptr, 0, len) == 0;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while (ok && (n = getline(&line, &cap, f)) >= 0) {
        size_t size = static_cast<size_t>(n);
        if (memmem(line, size, kMhz, sizeof(kMhz) - 1) != nullptr ||
            memmem(line, size, kBogomips, sizeof(kBogomips) - 1) != nullptr) {
            continue;
        }
        ok = crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(line), size) == 0;
    }
    // A read error is no end of the text: the digest would be another.
    ok = ok && ferror(f) == 0 && crypto_generichash_final(&state, out, len) == 0;
    free(line);
    fclose(f);  // NOLINT(cert-err33-c) read only: nothing to lose
    sodium_memzero(&state, sizeof(state));
    return ok;
}

bool VaultKeyDerive(unsigned char key[32])
{
    return key != nullptr && deriveKey(key, VaultCpuDigest);
}

bool VaultLoadLegacy(unsigned char *buf, size_t size)
{
    return loadWith(true, buf, size);
}

bool VaultLoad(unsigned char *buf, size_t size)
{
    return loadWith(false, buf, size);
}

bool VaultProbe()
{
    unsigned char key[kKeySize];
    unsigned char nonce[kNonceSize];
    if (!VaultKeyDerive(key)) {
        syslog(LOG_ERR, "fail to get key");
        return false;
    }
    bool ok = false;
    if (!VaultNonceGet(nonce, sizeof(nonce))) {
        syslog(LOG_ERR, "fail to get nonce");
    } else {
        unsigned char plain[VaultContentSize] = {};
        ok = VaultOpenFile(UPDT_VAULT_FILE, key, nonce, plain, true);
        sodium_memzero(plain, sizeof(plain));
    }
    sodium_memzero(key, sizeof(key));
    return ok;
}

// The only copy of the secrets is never truncated in place: the new vault is
// written whole to a temporary beside it and renamed over it, so that a
// failure at any step leaves the old one as it was.
bool VaultFlush(const unsigned char *buf, size_t size)
{
    if (buf == nullptr || size != VaultContentSize) {
        return false;
    }
    unsigned char key[kKeySize];
    unsigned char nonce[kNonceSize];
    if (!VaultKeyDerive(key)) {
        syslog(LOG_ERR, "fail to get key");
        return false;
    }
    if (!VaultNonceGet(nonce, sizeof(nonce))) {
        syslog(LOG_ERR, "fail to get nonce");
        sodium_memzero(key, sizeof(key));
        return false;
    }
    bool ok = VaultSealTo(UPDT_VAULT_DIR, UPDT_VAULT_FILE, key, nonce, buf, size);
    sodium_memzero(key, sizeof(key));
    return ok;
}

bool VaultSealTo(const char *dir, const char *path, const unsigned char key[32], const unsigned char nonce[24],
                 const unsigned char *buf, size_t size)
{
    if (dir == nullptr || path == nullptr || buf == nullptr || size != VaultContentSize) {
        return false;
    }
    unsigned char cipher[VaultFileSize];
    int sealed = crypto_secretbox_easy(cipher, buf, size, nonce, key);
    if (sealed != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
        return false;
    }
    std::string temp = std::string(path) + ".XXXXXX";
    QARNCFd fd(mkostemp(temp.data(), O_SYNC | O_CLOEXEC));
    if (!fd || fchmod(fd.get(), 0400) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (open), %s", strerror(errno));
        if (fd) {
            unlink(temp.c_str());
        }
        return false;
    }
    // A file-size limit cuts the write short; it must fail here, not end
    // the process with the temporary left behind.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    // The step that failed, and why.
    const char *step = nullptr;
    int why = 0;
    size_t done = 0;
    while (done < sizeof(cipher)) {
        ssize_t n = write(fd.get(), cipher + done, sizeof(cipher) - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            step = "write";
            why = n == 0 ? ENOSPC : errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (step == nullptr && fsync(fd.get()) != 0) {
        step = "fsync";
        why = errno;
    }
    sigaction(SIGXFSZ, &previous, nullptr);
    if (fd.close() != 0 && step == nullptr) {
        step = "close";
        why = errno;
    }
    if (step == nullptr && rename(temp.c_str(), path) != 0) {
        step = "rename";
        why = errno;
    }
    if (step != nullptr) {
        syslog(LOG_CRIT, "unable to flush the Vault (%s), %s", step, strerror(why));
        unlink(temp.c_str());
        return false;
    }
    if (!syncDirectory(dir)) {
        syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", strerror(errno));
        return false;
    }
    return true;
}
