#include "fs.h"
#include "fs_internal.h"

#include <cstring>

namespace {

// Names of the FSType codes, one slot of 32 bytes per code.
constexpr char kTypeNames[FSTypeCount][32] = {
    "vfat", "ext3", "ext4", "btrfs", "", "ntfs", "cifs", "hfsplus", "iso9660", "udf", "glusterfs", "ubifs",
    "gvfs", "", "nfs", "", "", "", "exfat", "ext2", "fuse.velmkvbxvfs", "", "fuse.velmdedup-fused",
};

struct MagicCode {
    uint32_t magic;
    int code;
};

constexpr MagicCode kMagics[] = {
    {0x4d44, FSTypeVfat},
    {0xef53, FSTypeExt3},          // ext2, ext3 and ext4 share it; ext4 is told by its type text
    {0x1021994, FSTypeExt3},       // tmpfs
    {0x9123683e, FSTypeBtrfs},
    {0x5346544e, FSTypeNtfs},
    {0xfe534d42, FSTypeCifs},
    {0xff534d42, FSTypeCifs},
    {0x482b, FSTypeHfsplus},
    {0x9660, FSTypeIso9660},
    {0x15013346, FSTypeUdf},
    {0x24051905, FSTypeUbifs},
    {0x61756673, FSTypeAufsMagic},
    {0x6969, FSTypeNfs},
    {0x2011bab0, FSTypeExfat},
};

}  // namespace

const char *FSTypeNameGet(int fsType)
{
    if (fsType < 0 || fsType >= FSTypeCount) {
        return "";
    }
    return kTypeNames[fsType];
}

int FSTypeFromText(const char *typeText)
{
    // The fuse filesystems all share the fuse magic, and ext4 the ext2 one:
    // for them the type text is what tells them apart.
    if (typeText != nullptr) {
        if (strcmp(typeText, "ext4") == 0) {
            return FSTypeExt4;
        }
        if (strcmp(typeText, "fuse.glusterfs") == 0) {
            return FSTypeGlusterfs;
        }
        if (strcmp(typeText, "fuse.gvfsd-fuse") == 0) {
            return FSTypeGvfs;
        }
        if (strcmp(typeText, kTypeNames[FSTypeKvbxVfs]) == 0) {
            return FSTypeKvbxVfs;
        }
        if (strcmp(typeText, "fuseblk.ntfs") == 0 || strcmp(typeText, "fuse.ntfs") == 0) {
            return FSTypeNtfs;
        }
        if (strcmp(typeText, "fuse.velmdedup-fused") == 0) {
            return FSTypeDedup;
        }
    }
    return -1;
}

int FSTypeClassify(const char *typeText, uint64_t magic)
{
    int byText = FSTypeFromText(typeText);
    if (byText >= 0) {
        return byText;
    }
    // The kernel's magics are 32-bit values; f_type may carry them sign-extended.
    uint32_t m = static_cast<uint32_t>(magic);
    for (const MagicCode &mc : kMagics) {
        if (mc.magic == m) {
            return mc.code;
        }
    }
    return -1;
}

int FSAccessFromOptions(const char *options)
{
    if (options != nullptr && (strncmp(options, "ro", 2) == 0 || strstr(options, "corrupt") != nullptr)) {
        return FSAccessReadOnly;
    }
    return FSAccessReadWrite;
}
