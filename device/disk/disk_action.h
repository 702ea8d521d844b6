// Disk action configuration of the device library.  The sources of the library
// and of the installer that implement or use the topic include it; velm.h, with
// every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// Disk models and firmware revisions that need special treatment are named
// in XML files: each "disk" element's text is an action, its attributes say
// which disks it applies to.  The files are read whole on every lookup.

#define VELM_DISK_ACTION_FILE "/var/lib/diskaction/diskaction.xml"
#define VELM_DISK_ACTION_XPATH "/disk_control/disk"
#define VELM_DISK_ACTION_CUSTOM_FMT "/var/lib/diskaction/%s_diskaction_custom.xml"
#define VELM_DISK_ACTION_CUSTOM_XPATH "/disk_control_custom/disk"

enum DiskAction : int {
    DiskActionApm255 = 0,
    DiskActionApm254 = 1,
    DiskActionNcqOff = 2,
    DiskActionNcqOn = 3,
    DiskActionWdIdleCheck = 4,
    DiskActionDsleepWcacheOff = 5,
    DiskActionWdIdleOff = 6,
    DiskActionWcacheOff = 7,
    DiskActionHibernationOff = 8,
    DiskActionDsleepOff = 9,
    DiskActionTimeout15 = 10,
    DiskActionTimeout23 = 11,
    DiskActionSeceraOff = 12,
    DiskActionEpcOff = 13,
    DiskActionSctOff = 14,
    DiskActionWcacheOffDisable = 15,
    DiskActionTrimOff = 16,
    DiskActionDzatOff = 17,
    DiskActionDslOff = 18,
    DiskActionNcqAdjust = 19,
    DiskActionDummy = 20,
    DiskActionStartStop = 21,
    DiskActionUnknown = 22,      // never handed to a caller
};

// One "disk" element; every text is cut to 31 characters.
struct DiskActionEntry {
    char model[32];              // extended regular expression, or "ALL"
    char firmware[32];           // substring of the firmware revision (any case)
    char serial[32];             // kept, not matched
    char actionName[32];         // canonical spelling
    char eunit[32];              // substring of the expansion unit's name, or "ALL"
    int internal;                // 1: internal disks only
    char version[32];            // build number ranges "lo-hi,...,lo-$"
    char vendor[32];             // extended regular expression
    char adaptercard[32];        // extended regular expression over the card name
    int action;                  // DiskAction
    char extraInfo[32];
};

// Entries of the files parsed so far; freed with VELMDiskParseEnumFree.
struct DiskActionTable {
    int count;
    DiskActionEntry *entries;
};

// The actions of one disk in file order; freed with VELMDiskActionListFree.
struct DiskActionList {
    int action;                  // DiskAction
    DiskActionList *next;
    char value[32];              // the entry's extra_info
};

// 0 with the bit (1 << action) of every action that applies to the disk in
// *mask and the actions with their extra text in *list, which must be NULL
// on entry (a list passed in is left alone); -1 (0x2B00 when a file cannot
// be parsed), *list then NULL.
int VELMDiskConfigDiskActionGet(const char *disk, unsigned *mask, DiskActionList **list);
// Frees the nodes and sets *list to NULL.
void VELMDiskActionListFree(DiskActionList **list);
// Appends the "disk" elements that xpath selects in the file to the table;
// 0, or -1 with the table's entries freed.  With optional, a file that is
// absent, cannot be parsed or holds no entry leaves the table as it was.
int VELMDiskParseEnum(const char *path, DiskActionTable *table, const char *xpath, int optional);
// Frees the entries and empties the table; 0, or -1 for NULL.
int VELMDiskParseEnumFree(DiskActionTable *table);
// 0 with the code and the canonical name (size bytes) of an action name
// (any case); -1 (*action 22 for a name that is none).
int VELMDiskParseAction(const char *name, int *action, char *canon, int size);
// 1 when build lies in one of the ranges, else 0.
int VELMDiskActionVersionMatch(unsigned build, const char *ranges);
// 1 when the name of the adapter card holding the disk matches the extended
// regular expression (an empty pattern matches every disk), else 0.
int VELMDiskActionAdapterCardMatch(const char *disk, const char *pattern);

// 1 when the disk may be used, 0 when it sits where the adapter card
// configuration forbids it; negative when that cannot be told (a negative
// answer blocks nothing).
int VELMDiskCheckValid(const char *disk);

// The action code whose bit in the mask turns SCT commands off.
constexpr int VELM_DISK_ACTION_SCT_OFF = DiskActionSctOff;

// 1 when the disk's vendor matches the extended regular expression (an empty
// pattern matches every disk), else 0.
int VELMDiskActionVendorMatch(const char *disk, const char *pattern);
