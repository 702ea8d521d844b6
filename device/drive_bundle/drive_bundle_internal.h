// The drive attribute database read from given paths, and a model's entry
// turned into its configuration, so that both can be run on prepared files.
#pragma once

#include "drive_bundle.h"

// The entry of model in the database: the working copy at copyPath when it
// is root's own, else the shipped file at shippedPath, which is then written
// as the working copy.  As VELMDriveBundleDriveAttributeDB once it has the
// model: the entry (the caller puts it), or NULL with the error record
// (0x2000 when the model is not listed).
json_object *DriveAttributeDBEntryFrom(const char *copyPath, const char *shippedPath, const char *model);

// The configuration of a model's entry, as VELMDriveBundleModelConfGet
// gives it: 0 bundle model (*conf filled), 1 no bundle, -1 (*conf NULL).
int DriveBundleModelConfFill(json_object *entry, DriveBundleModelConf **conf);
