// Stop requests of the installer's runs: the signals that ask an update to
// stop, and where the run notices them.  The installer's sources that
// implement or use the topic include it; updt.h, with every topic, is for the
// tests and the fuzz harnesses.
#pragma once

// ---------------------------------------------------------------------------
// Stop requests
// ---------------------------------------------------------------------------

// SIGTERM, SIGINT and SIGHUP only note the signal; the update run looks at
// the note at its step boundaries (never inside a copy: its children are
// always waited for) and fails there as that step fails.
void UPDTStopSignalsCatch();
// Logs the stop once, the first time the run notices it; true when a stop
// was asked for.
bool UPDTStopNoticed();

// (end: Stop requests)
