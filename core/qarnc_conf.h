// The system feature switches and the serial line of the core library.  The
// sources of the libraries that implement or use the topic include it; qarnc.h,
// with every topic, is for the tests and the fuzz harnesses.
#pragma once

// ---------------------------------------------------------------------------
// System feature switches
// ---------------------------------------------------------------------------

// 1 when the model's information file gives key the value "yes" (any case;
// a value of more than four characters is no); no cache.
int QARNCConfKeyIsYes(const char *key);

// Named switches of the model's information file, each read once per
// process (a failed reading counts as no).  Exactly "yes": ali_orx,
// supportuart2; "yes" in any case: the others; velmbios one of "kvmx64",
// "nextkvmx64" or "kvmcloud".
int QARNCConfIsAliOrx();
int QARNCConfIsPlugnest();
int QARNCConfSupportRaid();
int QARNCSupportDiskCompatibility();
int QARNCSupportOwnDriveAbility();
int QARNCSupportBlockM2Sata();
int QARNCSupportRootOnIsolatedDisk();
int QARNCSupportDiskStatusDebug();
int QARNCSupportMultipath();
int QARNCSupportNvme();
int QARNCSupportSas();
int QARNCSupportUart2();
int QARNCIsVirtualPlatform();
// "support_dual_head" of the model's file, kept across processes in the
// markers "/tmp/.dualhead" and "/tmp/.not.dualhead" (and for this process).
int QARNCConfSupportDualHead();
// "runsystemdr" of the running system's file, kept only in the markers
// "/tmp/.systemdr.running" and "/tmp/.systemdr.not.running".
int QARNCConfSystemdrRunning();

// Sets the serial line of fd to 9600 baud, 8N1, no flow control, raw input;
// 0, or -1 for a negative descriptor.
int QARNCSerialLineSetup(int fd);

// (end: System feature switches)
