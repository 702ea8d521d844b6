// The virtual machine cluster's checks and its preparation for the upgrade, of
// the installer.  The installer's sources that implement or use the topic
// include it; updt.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

// ---------------------------------------------------------------------------
// Virtual machine cluster checks
// ---------------------------------------------------------------------------

// The appliance as a host of a virtual machine cluster: whether the new
// system stays compatible with the other members, whether the cluster is
// healthy with all machines stopped, and its preparation for the upgrade.
constexpr char XQC_INFO_FILE[] = "/usr/velm/etc/xqc/xqcinfo.conf";
constexpr char XQC_INCOMPATIBLE_UPGRADING_FILE[] = "/usr/velm/etc/xqc/incompatible.upgrading";
constexpr char XQC_FORCE_INCOMPATIBLE_FILE[] = "/tmp/.xqc.force.incompatible.upgrade";
constexpr char XQC_COMPATIBILITY_OVERRIDE_FILE[] = "/tmp/xqc.compatibility.record.overwrite.qc";
constexpr char XQC_TOOL[] = "/var/packages/Hypervale/target/bin/velmxqctool";
constexpr char XQC_GUEST_TOOL[] = "/var/packages/Hypervale/target/bin/velmxqcguest";
constexpr char XQC_SYSTEM_PREPARE_TOOL[] = "/usr/velm/bin/velmxqcupgradeprepare";
constexpr char XQC_PACKAGE_PREPARE_TOOL[] = "/var/packages/Hypervale/target/bin/velmxqcupgradeprepare";
// The oldest installed system that stays compatible without an override.
constexpr int XQC_COMPATIBLE_BUILD = 23527;
constexpr int XQC_COMPATIBLE_CRITICAL = 0;

// 1 when "runxqc" is "yes" (read as root), else 0.
int XQCIsRunning();
// 1 while the cluster is already under an incompatible upgrade, else 0.
int XQCIsIncompatibleUpgrading();
// The installed build and small-fix numbers (absent ones are 0); 0, or -1.
int XQCGetVersion(int *build, int *smallfix);
// The oldest compatible build and critical-fix number: the root-owned
// override file when it gives both, else 23527 and 0; 0, or -1 for a missing
// argument.
int XQCGetCompatibleVersion(int *build, int *critical);
// 0 compatible, 2 incompatible, 1 a version could not be read.
int XQCCheckVersionCompatible();
// Shuts the local guests down (nothing is judged).
void XQCGuestShutdown();
// 0 nothing more to do or prepared; 1 already under an incompatible upgrade;
// -1 a check failed; 4 no preparation could be run; otherwise the preparing
// tool's own non-zero exit status.
int XQCUpgradePrepare();
// 0 when the rollback tool ran and exited 0, else -1.
int XQCUpgradePrepareRollback();
// 0 may go on; 1 cluster not healthy; 2 virtual machines still run; -1 error.
int XQCPreHardCheck();
// 0 nothing to say; 1 warn (other members, or size unknown); -1 error or an
// old package.
int XQCPreSoftCheck();
// The exit code for a result of XQCUpgradePrepare: 0 and 1 give 0, 2 gives
// 56, 3 gives 58, anything else 57.
int UPDTXQCExitCode(int prepareResult);
// XQCUpgradePrepare with its result as an exit code.
int UPDTAnalyzeXQC();
// The update run's cluster step: while the cluster tool runs and HA does
// not, XQCUpgradePrepare with its result as an exit code; otherwise 0.
int UPDTXQCUpdateRunPrepare();

// (end: Virtual machine cluster checks)
