// The factory partition and the BIOS of the installer: their upgrades, what a
// dead run's BIOS step left, and the check of the patch's files before a
// program it carries runs.  The installer's sources that implement or use the
// topic include it; updt.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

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
// Flashes the BIOS with the patch's flash kit, when the patch carries one
// and its checksum file vouches for it; 0 (done or skipped), or -1.  While
// it runs, the hard-lockup panic setting it replaced and the flash module
// it loaded are noted under UPDT_RUN_STATE_DIR.
int UPDTBiosUpgrade();
// Puts back what the BIOS step of a run that died left: the hard-lockup
// panic setting it had replaced, the flash module it had loaded.
void UPDTBiosStepLeftoversClear();
// Writes text into path (a kernel entry, for instance), counting a refusal
// that shows only when the text is written out; 0, or -1.
int UPDTWriteFile(const char *path, const char *text);
// Checks named files of an update directory against their own lines in its
// "checksum.velm" (exactly one line each, compared by the whole path field),
// as the directory verification checks an entry; 0 when all match, else -1.
// Programs that the patch carries are run only after this check.
int UPDTVerifyPatchFiles(const char *dir, const char *const names[], int count);

// (end: Factory partition and BIOS)
