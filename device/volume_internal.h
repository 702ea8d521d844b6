// The volume table reader over a table at any path, so that it can be run
// on a prepared table.
#pragma once

#include "volume.h"

int VolumeTableEnumFrom(const char *tablePath, VolumeTableRow **rows, const VolumeTableFilter *filter);
