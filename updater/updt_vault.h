// The device-bound vault on boot partition 2, and the pieces of the pre hooks
// that reach the HA peer (the page-table isolation setting, the message
// branches of its handler), of the installer.  The installer's sources that
// implement or use the topic include it; updt.h, with every topic, is for the
// tests and the fuzz harnesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Device-bound vault and pre hooks
// ---------------------------------------------------------------------------

// The vault: "Sone.9" at the top of boot partition 2 while it is mounted on
// the boot mount point.  512 bytes: the 16-byte authentication tag, then the
// 496 bytes of content encrypted under a key made from the device itself.
#define UPDT_VAULT_DIR "/tmp/bootmnt"
#define UPDT_VAULT_FILE "/tmp/bootmnt/Sone.9"
constexpr size_t VaultContentSize = 496;
constexpr size_t VaultFileSize = 512;

// The processor's identification: the registers EAX, EBX, ECX, EDX of one
// CPUID leaf.  Tests put their own processor in place; nullptr restores the
// instruction.  Returns the one it replaced.
using VaultCpuidFn = void (*)(uint32_t leaf, uint32_t regs[4]);
VaultCpuidFn VaultCpuidSet(VaultCpuidFn fn);

// Mounting boot partition 2 under the install lock, and unmounting it: up to
// five attempts each; true at the first success.  Once mounted, the
// temporaries that an interrupted flush left beside the vault go.
bool VaultOpen();
bool VaultClose();
// True when the vault file opens under the current key.
bool VaultProbe();
// The vault's content (size must be VaultContentSize) under the legacy or
// the current key.
bool VaultLoadLegacy(unsigned char *buf, size_t size);
bool VaultLoad(unsigned char *buf, size_t size);
// Encrypts the content under the current key and replaces the vault file
// whole (a temporary beside it, renamed over it); the old vault stays when
// any step fails.
bool VaultFlush(const unsigned char *buf, size_t size);
bool VaultExists();
// The current key (32 bytes); nothing is written when a part fails.
bool VaultKeyDerive(unsigned char key[32]);
// The digests of the key, each of the asked output length (16 to 64).
bool VaultSerialDigest(unsigned char *out, size_t len);
bool VaultSerialDigestGet(unsigned char *out, size_t len);
bool VaultNonceGet(unsigned char *out, size_t len);
bool VaultMacDigest(unsigned char *out, size_t len);
bool VaultCpuDigest(unsigned char *out, size_t len);
// The legacy processor digest over "/proc/cpuinfo" without its clock lines.
bool VaultLegacyCpuDigest(unsigned char *out, size_t len);

// The page-table-isolation hook's pieces.  SetRemoteKPTI: true when the
// peer confirmed the setting.  ReadFromPipe: the whole stream into a new
// heap text (*out must be empty; the caller frees it); its length + 1, or 0.
// FormatRemoteRequest: the length, or -1 when the text does not fit.
bool SetRemoteKPTI(bool enable);
size_t ReadFromPipe(FILE *stream, char **out);
int FormatRemoteRequest(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The message branches that the HA pre hooks insert into the peer's
// message handler script: each a sed insert command (address, i, text).
extern const char *const UpdtHaPatchCheckBranch;
extern const char *const UpdtHaPassiveStartBranch;
extern const char *const UpdtHaPreUpdateBranch;

// (end: Device-bound vault and pre hooks)
