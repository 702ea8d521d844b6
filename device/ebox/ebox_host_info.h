// Expansion-unit enumeration and host records of the device library.  The
// sources of the library and of the installer that implement or use the topic
// include it; velm.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

#include "velm_common.h"
#include "qarnc_list.h"

// 1 when the appliance supports expansion units, else 0.
int VELMEBoxIsSupported();
// The unit name ("%s-%d" of model and unit number) of a disk in an
// expansion unit, cut to size; the disk's device index, or -1.
int VELMDiskEBoxNameGet(const char *disk, char *buf, int size);
int VELMDiskEBoxModelNameGet(const char *disk, char *buf, int size);

#define VELM_SCSI_HOST_DIR "/sys/class/scsi_host/"

// The handle of one port-multiplier chip, or of a whole unit (whose chip
// field heads the chain of its chip handles).  Empty slots are NULL.
struct EBoxUnitHandle {
    char gpioPath[4096];
    char infoPath[4096];
    int number;                  // host number; selects the semaphore
    int Semid;                   // -1 while not obtained
    EBoxUnitHandle *chip;
    unsigned int (*GpioPinEncode)(EBoxUnitHandle *h, int pin);
    void *reserved;
    int (*ReadGpio)(EBoxUnitHandle *h, int pin, unsigned int *value);
    int (*WriteGpio)(EBoxUnitHandle *h, unsigned int word);
    int (*IsPowerOn)(EBoxUnitHandle *h, const unsigned int *inputs);
    int (*WhichFanErr)(EBoxUnitHandle *h, unsigned int *inputs);
    int (*FanspeedGet)(EBoxUnitHandle *h);
    const char *(*UniqueGet)(EBoxUnitHandle *h);
    int (*PowerControl)(EBoxUnitHandle *h, int on);
    int (*LedRaidReadyControl)(EBoxUnitHandle *h, int state);
    int (*LedDiskStatusControl)(EBoxUnitHandle *h, int status, int index);
    int (*LedDiskStatusAllControl)(EBoxUnitHandle *h, int status);
    int (*FanControl)(EBoxUnitHandle *h, int level);
    int (*VendorIdGet)(EBoxUnitHandle *h, char *buf, int size);
    int (*DeviceIdGet)(EBoxUnitHandle *h, char *buf, int size);
    int (*RedundantPowerStatGet)(EBoxUnitHandle *h, int *flags);
    int (*DiskPathGet)(EBoxUnitHandle *h, char *buf, int size);
    int (*ErrorProcessGet)(EBoxUnitHandle *h, int *inError);
    int (*EmidExist)(EBoxUnitHandle *h);
    int (*MaxDiskGet)(EBoxUnitHandle *h);
    int (*FanNumGet)(EBoxUnitHandle *h);
    int (*Wait)(EBoxUnitHandle *h);
    int (*Signal)(EBoxUnitHandle *h);
    int (*PsuBuzzerMute)(EBoxUnitHandle *h);
    int (*PowerBtnDisableSet)(EBoxUnitHandle *h, int disable);
    int (*IsPowerBtnDisabled)(EBoxUnitHandle *h);
    int (*IsSupportPowerBtnDisable)(EBoxUnitHandle *h);
    int (*SwitchModeGet)(EBoxUnitHandle *h);
    int (*DeepSleepLedCtl)(EBoxUnitHandle *h, int on);
    int (*LedDiskLight)(EBoxUnitHandle *h, int on);
};

// One port-multiplier host while scanning, one expansion unit after the
// merge (its unit handle then heads the chain of the unit's chip handles).
struct EBoxHostInfo {
    char vendorId[32];
    char deviceId[32];
    char hostDir[4096];          // "/sys/class/scsi_host/hostN/"
    int hostNumber;
    int unitIndex;               // the external port the unit hangs on
    int deepSleepSupport;
    SzList *devices;             // "/dev/" paths, the main chip's first
    EBoxUnitHandle unit;         // scanned: a chip handle; merged: the unit handle
    EBoxHostInfo *next;
};

// Scans the hosts (sorted by name in byte order) and merges them into unit
// records in *list (NULL on entry): the number of units; 0 with the scanned
// records in *list when no unit was found; -1 for NULL or an unreadable
// directory.  The caller frees *list with VELMEBoxHostInfoFree.
int VELMEBoxHostInfoEnum(EBoxHostInfo **list);
void VELMEBoxHostInfoFree(EBoxHostInfo *list);
// Frees the handle and every handle chained after it through chip.
void VELMEBoxChipHandleListFree(EBoxUnitHandle *chip);
// The position of the model among the root nodes of the model device tree,
// or -1 (not among them, or the tree cannot be read).
int VELMEBoxIsCompatible(const char *unique);
// The unit name ("%s-%d" of the disk's unit model and port) into buf; the
// disk's device index, or -1 (also for a size below 1).
int VELMEBoxDiskUnitNameGet(const char *disk, char *buf, int size);
// 0 with the external port index of the host whose info file (or directory,
// with its trailing slash) is path; -1.
int VELMEBoxInfoGet(const char *path, int *index);
// 1 with the chip's disks as comma-separated "/dev/" paths in buf, or 0.
int VELMEBoxChipDiskPathGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoInit(const char *hostName, EBoxHostInfo *info);
int VELMEBoxHostInfoFill(EBoxHostInfo *info);
int VELMEBoxHostInfoVendorIdFill(EBoxHostInfo *info, char *buf, int size);
int VELMEBoxHostInfoDeviceIdFill(EBoxHostInfo *info, char *buf, int size);
int VELMEBoxHostInfoDevicesFill(EBoxHostInfo *info, char *buf, int size);
int VELMEBoxHostInfoDeepSleepFill(EBoxHostInfo *info, char *buf, int size);
// The unit list of a scanned list (a further chip joins the unit whose main
// chip has its "sata_host", else one with its "port_no" and "pciepath"), or
// NULL when there is no unit.
EBoxHostInfo *VELMEBoxHostInfoMerge(EBoxHostInfo *scanned);
int VELMEBoxHostInfoMergeAdd(EBoxHostInfo **list, EBoxHostInfo *scanned);
int VELMEBoxHostInfoChipAppend(EBoxHostInfo *unit, EBoxUnitHandle *chip);
int VELMEBoxHostInfoIsEmidZero(EBoxHostInfo *info);
