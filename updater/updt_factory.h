// The factory partition and the BIOS of the installer: their upgrades, what a
// dead run's BIOS step left, and the check of the patch's files before a
// program it carries runs.  The installer's sources that implement or use the
// topic include it; updt.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

#include "qarnc_fd.h"
#include "updt_settings.h"

// ---------------------------------------------------------------------------
// Factory partition and BIOS
// ---------------------------------------------------------------------------

#define UPDT_HARDLOCKUP_PANIC "/proc/sys/kernel/hardlockup_panic"
#define UPDT_BIOS_TOOL "H2OFFT-Lx64"
#define UPDT_BIOS_CONFIG "platform.ini"
#define UPDT_BIOS_MODULE "phy_alloc"

// The factory upgrade mask: bit 0 asks for a check of "EFI/boot/" on the
// factory partition, 2 or more for the whole partition; 0 no upgrade,
// negative: the decision failed.  No model needs one.
int UPDTFactoryNeedUpgrade();
// 0, 21 (UpdaterExitFlashFailed), or a negative mask; *verifyFailed is set
// to 1 when a group update stops on images that do not verify.
int UPDTFactoryUpgrade(int *verifyFailed);
// Verifies the mounted factory partition by the mask; 0, or -1.
int VELMFactoryVerifyPatch(int mask);
// Flashes the BIOS with the flash kit of the update directory dir, when the
// patch carries one and its checksum file vouches for it; the tool runs by
// its name in dir, entered through its descriptor, and only where nobody
// but root can put another file there (UPDTPatchRunsByName).  0 (done or
// skipped), or -1.  While it runs, the hard-lockup panic setting it
// replaced and the flash module it loaded are noted under
// UPDT_RUN_STATE_DIR.
int UPDTBiosUpgrade(const RunUpdateDir &dir);
// Puts back what the BIOS step of a run that died left: the hard-lockup
// panic setting it had replaced, the flash module it had loaded.
void UPDTBiosStepLeftoversClear();
// Writes text into path (a kernel entry, for instance), counting a refusal
// that shows only when the text is written out; 0, or -1.
int UPDTWriteFile(const char *path, const char *text);
// Checks named files of the update directory open at dir (shown names it in
// the log lines) against their own lines in its "checksum.velm" (exactly
// one line each, compared by the whole path field), as the directory
// verification checks an entry.  Each file is opened through dir, only as
// root's own regular file, closed to others, with one link (another user's
// could change after its check), and checked through that descriptor,
// which fds[i] then holds when fds is given: what runs is the file that was
// checked.  0 when all match, else -1 (fds hold none).  Programs that the
// patch carries are run only after this check.
int UPDTVerifyPatchFiles(int dir, const char *shown, const char *const names[], int count, QARNCFd *fds);
// Whether a program of the update directory open at dir may run by its
// name in it ("/bin/sh NAME", "./NAME" in the working folder): only when
// the folder is root's own and writable by nobody else, so that nobody can
// put another file at the name between its check and its start.  False is
// logged.
bool UPDTPatchRunsByName(int dir, const char *shown);

// (end: Factory partition and BIOS)
