// The pieces of the disk compatibility lookups that work on what was read
// about the disk, so that they can be run on a prepared database and names.
#pragma once

// The status (DiskCompatUnknown to DiskCompatNotSupport) of the model and
// firmware for the release build.nano in the database at path, as
// VELMDiskCompatibilityGetByVersion finds it once it has read the disk.
int DiskCompatibilityDBLookUp(const char *path, const char *model, const char *firmware, int build, int nano);

// The database path of a container, as VELMDiskCompatibilityDBPathGet forms
// it from the host model (lower-cased and trimmed), the name of the adapter
// card holding the disk (NULL: none known) and otherwise the name of the
// expansion unit holding it (empty: none) with the "support_velmdrive_ability"
// answer.  0, or -1 for a container name that may not become a path.
int DiskCompatibilityDBPathFor(const char *model, const char *cardName, const char *unitName, int ownDriveAbility,
                               char *path, int size);
