// Private helper of the serial-number readers.
#pragma once

namespace velm_serial {

// Reads the serial number text of path (at most 35 characters, one trailing
// newline dropped) into buf.  0; -1 open failed; -2 read failed; -3 the
// number does not fit (buf zeroed).
int readSerialFile(const char *path, char *buf, int size);

}  // namespace velm_serial
