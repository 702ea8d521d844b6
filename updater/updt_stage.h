// The system archive's staging on the volume for the next boot and its undo,
// of the installer (the migration backup has updt_migration.h).  The
// installer's sources that implement or use the topic include it; updt.h,
// with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "updt_analyze.h"

// ---------------------------------------------------------------------------
// System archive staging
// ---------------------------------------------------------------------------

// Staged on the volume for the next boot, which looks for exactly these names.
#define UPDT_STAGED_TAR "VelmUpgrade.tar"
#define UPDT_STAGED_TGZ "VelmUpgrade.tar.gz"
#define UPDT_STAGED_CHECKSUM "checksum.velm"
#define UPDT_SAS_TOOL "sas_fw_upgrade_tool"
// Beside them, root's own (mode 0700, made by the run with mkdir): the folder
// in which a run builds its new staging apart, and the folder into which its
// commit moves what the new staging replaces, until the commit is on the disk.
#define UPDT_STAGING_DIR "velmst@ging"
#define UPDT_STAGING_ASIDE_DIR "velmpr@vious"
// The run's journal of its staging, in its backup folder beside the backup's
// marker: the running build, how far the staging got ("open", "staged",
// "committing"), every entry moved or copied out of an update directory
// (with its absolute origin) and, once staged, the staged names.  The next
// run finishes or undoes a dead run's staging by it, never by what merely
// exists on the volume.
#define UPDT_STAGING_JOURNAL "staging.journal"

// Stages the system archive of the update directory (the current
// directory) on the volume of the settings, as an update run's staging and
// commit do: built apart, in the staging folder, from the system archive
// decompressed or moved (renamed where the update directory lies on the
// volume's filesystem and the entry is root's own, else copied by the
// program, its source left until the commit is on the disk) with the
// checksum line the next boot verifies, then the package, index and image
// archives and the SAS tool, each move journaled before it is made; then
// put in place.  A patch that carries no system archive (none in the update
// directory and no line for it in the patch's checksum file) stages none
// and writes no line.  One whose archive is gone although its checksum file
// lists it takes the one that a committed run of it staged, when that is
// root's own and its bytes, copied through one descriptor, check against the
// patch's line.  0 with the staging in place and on the disk, its journal's
// folder removed; -1 with the staging undone.
int UPDTStagePatch(const PatchInfo *patch, int decompress);
// Undoes the staging that the journal in the volume's backup folder names
// as under way (not yet committing): gives back to its update directory
// what it moved out of it and removes the staging folder.  0 (also when
// none is under way); -1 when an entry could not be given back: it stays in
// the staging folder, named in the journal and in a log line, and the next
// run gives it back.
int UPDTRemoveStagedFiles();
// 1 when name in the open update directory dir is a regular file (a link
// to one counts), as its opened descriptor shows (opened without blocking;
// nothing else is opened); 0 when it is absent; -1 for anything else (a
// FIFO, a device, a directory).
int UPDTIsRegularPatchFile(int dir, const char *name);

// (end: System archive staging)
