// Service configuration files of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"
#include "qarnc_list.h"

// Each service S has a base file, and may have an override and a runtime
// file, each holding one JSON object.  The merged configuration is the base
// object with every top-level key of the override, then of the runtime
// object, put in its place (whole values, nothing merged below the top).
// JSON objects are json-c's; the caller releases those it is handed
// (json_object_put).

#define VELM_SERVICE_CFG_DIR "/usr/velm/etc/velmservice.d"
#define VELM_SERVICE_CFG_ERROR_DIR "/usr/velm/etc/velmservice.d/error"

enum ServiceCfgFileType : int {
    ServiceCfgFileBase = 0,       // "/usr/velm/etc/velmservice.d/%s.cfg", must pass validation
    ServiceCfgFileOverride = 1,   // "/usr/velm/etc/velmservice.override/%s.cfg"
    ServiceCfgFileRuntime = 2,    // "/run/velmservice/service/%s.cfg"
};

// How a service runs at boot.
enum ServiceRunkey : int {
    ServiceRunkeyStart = 1,
    ServiceRunkeyStop = 2,
    ServiceRunkeyPause = 3,
};

// A string array of the configuration that can be read and rewritten by its
// type bit: the key, the top-level key holding it (NULL: the top level) and
// the file a change is written to.
struct ServiceCfgInfoType {
    int bit;
    const char *key;
    const char *parent;
    int fileType;   // ServiceCfgFileType
};

// The type bits of ServiceCfgInfoType.
enum ServiceCfgInfoBit : int {
    ServiceCfgInfoVolume = 0x1,
    ServiceCfgInfoShare = 0x2,
    ServiceCfgInfoUpstart = 0x4,
    ServiceCfgInfoSysv = 0x8,
    ServiceCfgInfoRequiredService = 0x10,
    ServiceCfgInfoConflictService = 0x20,
    ServiceCfgInfoFirewallSection = 0x40,
    ServiceCfgInfoCustom = 0x80,    // the runtime file's top-level "custom"
    ServiceCfgInfoRequestService = 0x100,
};

// The path of one file of a service into buf; 0, or -1 (0x0D00 for another
// type or a name holding '/', 0x0100 when the path does not fit).
int VELMServiceCfgConfigPathGet(int fileType, const char *service, char *buf, int size);
// One file's object, or NULL.  A missing or unparsable override or runtime
// file reads as an empty object; one that holds something other than an
// object is deleted.  The base file must exist, be an object and pass
// validation.
json_object *VELMServiceCfgRootObjectGet(const char *service, int fileType);
// The merged configuration, or NULL when the base file is not usable.
json_object *VELMServiceCfgMergedObjectGet(const char *service);
// Every top-level key of src replaces the same key of dst, the value shared.
void VELMServiceCfgObjectMerge(json_object *src, json_object *dst);
// Writes obj to the service's file of that type; 0, or -1.
int VELMServiceCfgRootObjectSet(const char *service, json_object *obj, int fileType);
// Writes obj pretty-printed to path (directories made) through a temporary
// file and rename, mode 0644; 0, or -1 with the old file kept.
int VELMServiceCfgFileWrite(const char *path, json_object *obj);
// 0 when the base file at path is JSON and passes the table of keys; -1 with
// 0x4000 when it does not, 0x0700 / 0x8100 when it cannot be read.
int VELMServiceCfgValidate(const char *path);
// Appends the paths of the valid base files; a file found bad is moved to
// the error directory.  0, or -1.
int VELMServiceCfgEnum(SzList **list);
// Appends the names of the services with valid base files; 0, or -1.
int VELMServiceEnum(SzList **list);
// A top-level string of the merged configuration into buf: 1 found, 0
// absent, -1 error or not a string.
int VELMServiceCfgStringValueGet(const char *service, const char *key, char *buf, int size);
// The service's ServiceRunkey; 0, or -1.
int VELMServiceCfgServiceRunkeyGet(const char *service, int *runkey);
int VELMServiceIsEnabled(const char *service);
int VELMServiceIsPackage(const char *service);
// The table of type bits, ended by a row with bit 0.
const ServiceCfgInfoType *VELMServiceCfgInfoTypeTableGet();
// Appends each string of the array under key that the list lacks: the
// list's item count, 0 when the key is absent or no array, -1 bad arguments.
int VELMServiceCfgListGetFromArray(json_object *obj, const char *key, SzList **list);
// Appends the strings of the entry of that type bit; 0, or -1.
int VELMServiceCfgConfigInfoGet(const char *service, int typeBit, SzList **list);
// Replaces the entry's array in its file by the list's items (an empty or
// missing list deletes the key); 0, or -1.
int VELMServiceCfgConfigInfoSet(const char *service, int typeBit, const SzList *list);
