// The migration backup of the installer: the patch files of the update
// directory copied as the recovery patch onto the installed system's root
// partition.  The installer's sources that implement or use the topic
// include it; updt.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

#include "updt_analyze.h"

#include <cstddef>

// ---------------------------------------------------------------------------
// Migration backup
// ---------------------------------------------------------------------------

// The recovery patch on the mounted root partition.
#define UPDT_RECOVERY_PATCH_DIR UPDT_ROOT_MOUNT "/.velm/patch"
// One name slot of UPDTListPatchFiles.
#define UPDT_PATCH_NAME_SIZE 256

// The names of the patch files of dir that the recovery patch holds (regular
// files outside a fixed list, and the SAS tool directory), one per 256-byte
// slot of names (bytes long).  0; -1 missing argument, -5 dir not opened,
// -7 more names than slots.
int UPDTListPatchFiles(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], size_t bytes, int *count);
// Copies the patch files of the current directory (the update directory,
// listed, read and copied through a descriptor of it) to the recovery patch
// on the root partition, with their checksum lines.  0 or -1; the root
// partition is unmounted again in every case.
int UPDTMigrationBackup();

// (end: Migration backup)
