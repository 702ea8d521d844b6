// Shared pieces of the service configuration functions.
#pragma once

#include "servicecfg.h"
#include "qarnc_err.h"

#include <json-c/json.h>
#include <syslog.h>

// A missing or bad argument: logged with the failed condition as text, and
// the error record set, in the caller's own file and line.
#define SERVICECFG_BAD_ARGUMENT(condition)                                                              \
    do {                                                                                                \
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", condition, 0);   \
        QARNC_ERR(VelmErrBadParameter);                                                                 \
    } while (0)

// The directories of the three file types, by ServiceCfgFileType:
// "/usr/velm/etc/velmservice.d", "/usr/velm/etc/velmservice.override",
// "/run/velmservice/service".  Test seam: tests and fuzzing point them at
// directories of their own.
extern const char *ServiceCfgDirs[3];

// What reading one configuration file gave.
enum class ServiceCfgRead {
    Parsed,    // *obj holds what the file parsed to (NULL for a JSON null)
    NotJson,   // read whole, but not JSON
    Failed,    // could not be opened or read to its end (errno kept)
};

// Reads the file at path whole and parses it as json-c's file reader does.
ServiceCfgRead ServiceCfgParseFile(const char *path, json_object **obj);

// The row of the type bit in the ServiceCfgInfoType table, or NULL.
const ServiceCfgInfoType *ServiceCfgInfoTypeFind(int typeBit);
