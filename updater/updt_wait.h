// The waits of the installer's runs, and the seams through which tests shorten
// them and stop a run at its named points.  The installer's sources that
// implement or use the topic include it; updt.h, with every topic, is for the
// tests and the fuzz harnesses.
#pragma once

// ---------------------------------------------------------------------------
// Waits
// ---------------------------------------------------------------------------

// The length in milliseconds of a wait of `seconds` seconds that the run
// makes (polls, settles).
long UPDTWaitMs(int seconds);
// Seam for tests: the milliseconds that one second of waiting lasts (1 to
// 1000; anything else restores the real 1000), so that tests need not wait
// in real time; returns the length it replaces.  The shipped program never
// calls it.
long UPDTWaitMsSet(long msPerSecond);
// Sleeps for a wait of `seconds` seconds, as UPDTWaitMs measures it; a stop
// asked for before or during the wait ends it at once.
void UPDTWaitSeconds(int seconds);
// UPDTWaitSeconds that also ends as soon as the child pid has ended, so that
// a poll of a child notices its end at once.
void UPDTWaitSecondsForChild(int seconds, int pid);
// Seam for tests: the function called at the named points of the steps that
// start no program (inside the backup of the boot images: "backup"), so
// that a test can stop or kill the run there.  The shipped program never
// sets it; unset, the points do nothing.
void UPDTTestPointSet(void (*fn)(const char *point));
void UPDTTestPoint(const char *point);

// (end: Waits)
