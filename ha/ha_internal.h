// Private helpers of the HA client.
#pragma once

#include "ha.h"

#include <map>
#include <string>

namespace ha_internal {

// The "who" of ioprio_get and ioprio_set that names a process.
constexpr int kIoprioWhoProcess = 1;

// Opens a file that lives in a world-writable place such as /tmp, for
// reading, only when it is a regular file of root with one link, reached
// without following a link and without blocking on a FIFO.  The descriptor,
// or -1 with errno (EPERM for a file that does not qualify).
int openTrusted(const char *path);

// Reads the whole of a descriptor into text; false on a read error.
bool readAll(int fd, std::string &text);

// The node status file's text: host name -> the status bits of its last
// line ("<host>:<status words>").
std::map<std::string, int> nodeStatusParse(const std::string &text);

// HAConfLoad and the writing step of HAConfSave over the configuration file
// at path.
int confLoadFrom(const char *path, HAConfRecord *record);
int confSaveTo(const char *path, const HAConfRecord *record);

}  // namespace ha_internal
