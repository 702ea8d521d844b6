// Private helpers of the HA client.
#pragma once

#include <string>

namespace ha_internal {

// Opens a file that lives in a world-writable place such as /tmp, for
// reading, only when it is a regular file of root with one link, reached
// without following a link and without blocking on a FIFO.  The descriptor,
// or -1 with errno (EPERM for a file that does not qualify).
int openTrusted(const char *path);

// Reads the whole of a descriptor into text; false on a read error.
bool readAll(int fd, std::string &text);

}  // namespace ha_internal
