// The pre-check's warnings, which tell the user what does not forbid the
// update, and the package size check, of the installer.  The installer's
// sources that implement or use the topic include it; updt.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "updt_analyze.h"
#include "updt_precheck.h"

// ---------------------------------------------------------------------------
// Pre-check warnings
// ---------------------------------------------------------------------------

#define UPDT_DISK_COMPAT_ARCHIVE "DiskCompatibilityDB.tar"
constexpr int UPDT_SOFT_CHECK_REASON_SIZE = 8192;

// The things the user should know before updating that do not forbid it
// (packages the new system does not run, too little room for the packages,
// an old Deskwork package, own-brand disks wanting new firmware, a virtual
// machine cluster becoming incompatible); on the way the newer disk
// compatibility databases of the patch are installed.  The patch's VERSION
// and its database archive are read through the update directory that
// texts holds; the archive is unpacked as nobody's into a fresh folder of
// root's own in /tmp, from which only root's own regular files are
// installed, and which goes again.  Writes "leading_note", "can_continue"
// "yes" and "reason" (the warnings, possibly empty) into the reason file.
// The length of the warnings in reason (8192 bytes), or -1 when it could
// not run (nothing written then).
int UPDTSoftCheck(const PrecheckTextsFile *texts, char *reason);
// "/bin/mv -f source destination" without a shell; 0, or -1.
int UPDTMoveFile(const char *source, const char *destination);
// 0 when an internal volume has more than twice the patch's package size
// free (or there is no internal volume), -1 otherwise.
int CheckPackageSizeFullVolume(const PatchInfo *patch);

// (end: Pre-check warnings)
