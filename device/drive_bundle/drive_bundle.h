// Drive bundles of the device library.  The sources of the library and of the
// installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"
#include "disk/disk_info.h"

// The drive attribute database says per drive model whether it is a bundle
// drive and how its wear is read from SMART.
#define VELM_DRIVE_ATTRIBUTE_DB "/var/lib/drive_attribute/drive_attribute.db"
#define VELM_DRIVE_ATTRIBUTE_DB_COPY "/tmp/drive_attribute.db"

enum DriveBundleEnumType : int {
    DriveBundleEnumSSD = 1,      // bundle SSDs
    DriveBundleEnumOwn = 3,      // disks of the own brand
};

// One SMART selector of a bundle model.
struct BundleSmartAttr {
    int32_t kind;                // 0 power-on hours, 1 average erase count, 2 later bad blocks
    int32_t id;                  // SMART attribute number
    int32_t shift;
    uint64_t mask;
    BundleSmartAttr *next;
};

// A bundle model's entry; freed with VELMDriveBundleModelConfFree.
struct DriveBundleModelConf {
    int32_t reserve1;            // "bundle_reserve_1"
    int32_t badBlockCntThr;      // "bad_block_cnt_thr", 0 when absent
    BundleSmartAttr *attrs;      // later bad blocks, power-on hours, average erase count
};

// A new list in *list of the internal, expansion-unit, cache and system-slot
// disks of the type, leaving out SATA-DOMs of the system slot: their number,
// 0 (nothing handed out), or negative.
int VELMDriveBundleDiskEnum(DiskList **list, int type);
int VELMDriveBundleOwnDiskEnum(DiskList **list);
int VELMDriveBundleSSDEnum(DiskList **list);
// 1 SATA-DOM in the system slot; 2 not in the system slot or another form
// factor; 0 no path or the form factor cannot be read.
int VELMDriveBundleIsSataDom(const char *device);
// Drop rules of VELMDiskListFilter: nonzero drops the node.
int VELMDriveBundleSataDomFilter(const DiskList *node);
int VELMDriveBundleSSDFilter(const DiskList *node);
int VELMDriveBundleOwnDiskFilter(const DiskList *node);
// 1 bundle SSD, 0 not, -1; the attribute cache first, else the database.
int VELMSsdBundleIsBundleSsd(const char *disk);
int VELMSsdBundleIsBundleSsdFromDB(const char *disk);
// The disk model's entry (the caller puts it), or NULL with the error record
// (0x2000 when the model is not listed).
json_object *VELMDriveBundleDriveAttributeDB(const char *disk);
// 0 bundle model (*conf filled), 1 listed but no bundle, 2 not listed, -1.
// *conf must be NULL on entry.
int VELMDriveBundleModelConfGet(const char *disk, DriveBundleModelConf **conf);
void VELMDriveBundleModelConfFree(DriveBundleModelConf **conf);
