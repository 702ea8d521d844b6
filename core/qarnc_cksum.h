// The directory checksum verification against "checksum.velm" of the core
// library.  The sources of the libraries that implement or use the topic
// include it; qarnc.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

#include "qarnc_err.h"
#include "qarnc_list.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Directory checksum verification
// ---------------------------------------------------------------------------

// The 4-byte sample of a file for its checksum line.  *position is -1 to
// take a random offset (the writer) or the stored position, which is the
// offset plus the size (the reader).  Gives the size, the offset used and
// the sum; devices, FIFOs and empty files give fixed values of their kind.
// Returns 0 or a VelmErr number (the error record is not set).
int QARNCCksumSample(const char *path, int64_t *position, int64_t *sum, int64_t *size);
// Verifies dir against its "checksum.velm": every listed file lies inside
// dir and has the listed crc and size ("/usr/bin/cksum -o 3") and sample;
// an optional trailer holds the totals.  0 when the directory is good, else
// the VelmErr number (the error record is not set).
int QARNCCksumCheckDir(const char *dir);
// Checks the one file that a checksum line lists inside dir, as
// QARNCCksumCheckDir checks each entry; 0 or the VelmErr number.
int QARNCCksumCheckEntry(const char *dir, const char *line);
// Checks the open file fd against the checksum, size and sample of a
// checksum line, as QARNCCksumCheckEntry checks the file the line lists
// (the line's path field is not looked at: the caller opened the file it
// names).  The tool reads the file through the caller's descriptor, and the
// sample is read from it, so that what is checked is that file, whatever
// stands at its name meanwhile.  0 or the VelmErr number.
int QARNCCksumCheckEntryFd(int fd, const char *line);

// Flags of QARNCCksumLinesFind.
enum CksumLineFlags : int {
    CksumLineIgnoreCase = 1,   // compare the path field with name ignoring ASCII case
    CksumLineDirectory = 2,    // also take the paths below name ("name/...")
};
// Appends to *lines (without their line ends) the lines of a checksum file
// whose path field equals name; the trailer never matches.  The number of
// lines taken (0 when none), or -1 (0x0D00, 0x0900, 0x0A00 for a file that
// is not regular or cannot be read to its end, memory included, 0x0100 for
// a line longer than a key/value line may be, 0x0200).
int QARNCCksumLinesFind(const char *checksumFile, const char *name, int flags, SzList **lines);
// QARNCCksumLinesFind for the checksum file at the relative name
// checksumFile below the open directory dirfd, opened as QARNCFileOpenAt
// opens it (no link, no "..", a regular file only): -1 with 0x0900 when it
// cannot be opened, 0x0A00 when it is a link or no regular file, else as
// QARNCCksumLinesFind.
int QARNCCksumLinesFindAt(int dirfd, const char *checksumFile, const char *name, int flags, SzList **lines);

// (end: Directory checksum verification)
