// Shared pieces of the filesystem functions: the mount classifier and the
// mount table readers, which take the table's path so that they can be run
// on a prepared table.
#pragma once

#include "fs.h"

#include <cstdint>

#define VELM_MOUNT_TABLE_PATH "/proc/mounts"

// The name of an FSType code: "" for codes without a name and out of range.
const char *FSTypeNameGet(int fsType);
// The FSType code that a mount's type text alone decides (ext4 and the fuse
// filesystems, which share the magics of others), or -1.
int FSTypeFromText(const char *typeText);
// The FSType code of a mount of type text typeText whose statfs magic is
// magic: the type texts of the fuse filesystems and of ext4 decide first,
// then the magic; -1 for a magic that is not known here.
int FSTypeClassify(const char *typeText, uint64_t magic);
// FSAccess of a mount's option text.
int FSAccessFromOptions(const char *options);

// FSInfoGetAll and VELMFSPathEnum over the mount table at tablePath.
int FSInfoGetAllFrom(const char *tablePath, const SzList *mountPoints, FSInfo ***out);
int FSPathEnumFrom(const char *tablePath, const FSPathFilter *filter, SzList **list);
