// The vault's steps over given files, so that they can be run on prepared
// vaults and kernel texts: the 512-byte file opened and sealed with a given
// key and nonce, and the digests of the MAC address and processor texts.
#pragma once

#include <cstddef>

// Reads the vault file at path (a regular file of exactly 512 bytes) and
// decrypts it into out (496 bytes).  quiet: nothing is logged about a
// missing or malformed file or a failed decryption.  True when it opened.
bool VaultOpenFile(const char *path, const unsigned char key[32], const unsigned char nonce[24], unsigned char *out,
                   bool quiet);
// Seals buf (size must be VaultContentSize) and replaces the vault file at
// path in dir whole, as VaultFlush does; true when it was replaced.
bool VaultSealTo(const char *dir, const char *path, const unsigned char key[32], const unsigned char nonce[24],
                 const unsigned char *buf, size_t size);
// VaultMacDigest over the interface count file and the MAC address file.
bool VaultMacDigestFrom(const char *countPath, const char *macPath, unsigned char *out, size_t len);
// VaultLegacyCpuDigest over the processor text at path.
bool VaultLegacyCpuDigestFrom(const char *path, unsigned char *out, size_t len);
