// The hook tables of -k pre and -k post, their hooks and their runner, of the
// installer.  The installer's sources that implement or use the topic include
// it; updt.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Hook tables and runner
// ---------------------------------------------------------------------------

#define UPDT_SYSTEM_VERSION_FILE "/etc.defaults/VERSION"
// The system's information defaults (its capabilities).
#define UPDT_SYSTEM_INFO_DEFAULTS "/etc.defaults/velminfo.conf"

// A hook: 0 is success, anything else a failure.
using HookAction = int (*)();

// How a failing pre hook weighs: a hard one stops the pre run, a soft one is
// only logged.  Post hooks are never weighed.
enum HookKind : int32_t {
    HookKindSoft = 1,
    HookKindHard = 2,
};

// One row of a hook table.  maxBuild is the highest build of the installed
// system on which the hook runs (0: every build); the messages call it the
// hook's "version".  A row without action ends its table.
struct HookRecord {
    uint32_t maxBuild;
    HookAction action;
    int32_t kind;     // HookKind
};

// The two fixed tables, in the order in which their rows run.
struct HookTable {
    HookRecord pre[8];
    HookRecord post[2];
};

extern const HookTable gHookTable;

// The pre hooks: virtual machine cluster, HA peer, vault and page-table
// isolation.  The post hook undoes the cluster's preparation.
int PrepareXQCUpgrade();
int UpdateRemoteHandleAisLegacy();
int UpdateRemoteHandleAis();
int CopyHAInfoHdRemote();
int UpdateVelmPKIVaultKey();
int SyncKPTISetting();
int RollbackXQCUpgradePrepare();

// The installed system's build number for the hook limits: 0 when it cannot
// be read (a read error is logged), so that every limited hook runs.
unsigned UPDTHookBuildNumber();
// Runs the rows of a table (at most count, up to the first row without
// action) for the given build.  pre: the first failing hard row's status,
// else 0; otherwise each failure is logged and the result is 0.
int UPDTHookRunRows(const HookRecord *rows, size_t count, int pre, unsigned build);
// UPDTHookRunTable (with the modes above): -k pre (pre 1) or -k post (any
// other value) on the installer's own tables.
// One row when its limit lets it run: 0 when skipped or successful, else the
// action's status; -1 for a missing record.
int UPDTHookExecute(const HookRecord *record, unsigned build);
// The action in a child process: the child's exit status 0..255, or -1 when
// the child cannot be started, cannot be waited for or ends by a signal.
int UPDTHookRunAction(HookAction action);

// (end: Hook tables and runner)
