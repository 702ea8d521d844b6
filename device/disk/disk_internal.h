// Helpers shared by disk functions: a disk's cached values, its entries in /sys/block, pairs
// that do one operation under two names, and the reading of the SCT tools'
// hexadecimal dumps.
#pragma once

#include "disk_cache.h"
#include "qarnc_err.h"

#include <cstddef>
#include <cstdio>

namespace velm_disk {

// The value of attr in the disk's cache, read from its file by read(fp)
// (true when it read one): 0, or -1 with the failure recorded at site (the
// opener's code, or 0x0A00 when no value could be read).
template <typename Read>
int CacheValueRead(const char *disk, const char *attr, QARNCLogSite site, Read read)
{
    FILE *fp = VELMDiskGetCacheFile(disk, attr);
    if (fp == nullptr) {
        QARNC_ERR_AT(site, QARNCErrGet());
        return -1;
    }
    const bool got = read(fp);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (!got) {
        QARNC_ERR_AT(site, VelmErrReadFailed);
        return -1;
    }
    return 0;
}

// The path of a disk's entry in /sys/block ("size", "device/model"), by the
// last component of the disk's path ("/dev/sata1" or "sata1"), cut to size.
void SysBlockPath(const char *disk, const char *entry, char *path, size_t size);

// The first line of such an entry, without its newline, in buf (cleared
// first, cut to size - 1 bytes), and the entry's path in path for the
// caller's messages: 0; kSysBlockNoEntry when the entry cannot be opened
// (buf untouched), kSysBlockNoLine when no line can be read from it.
constexpr int kSysBlockNoEntry = -1;
constexpr int kSysBlockNoLine = -2;
int SysBlockLineRead(const char *disk, const char *entry, char *buf, int size, char *path, size_t pathSize);

// 1 when the first line of a "proc_name" of the disk's SCSI host is driver
// followed by a newline, 0 not, -1.
int HostDriverIs(const char *disk, const char *driver);

// The unit holding the disk; unitName gives an expansion unit's name.
int LocateHost(const char *disk, char *buf, int size, int wantHost,
               int (*unitName)(const char *disk, char *buf, int size));

// The number at position index (0 the offset) of a line of hexadecimal
// numbers as the SCT tools print them, or -1 when the line has fewer.
long HexField(const char *line, int index);

// The current temperature of an SCT status dump as "sg_raw" prints it, read
// to the end of the stream: byte 200, or -1 when the dump has no line past
// offset 0xB8 or the reading is no byte value of at most 100.
int SctTemperatureRead(FILE *fp);

// The SCT support of an IDENTIFY dump as "sg_sat_identify" prints it, read
// up to the line of word 200: bit 0 of word 206, 0 when there is none.
int SctIdentifyRead(FILE *fp);

// False for an extended pattern whose compiled form would grow past 256
// nodes, that repeats what lies inside two repetitions already, nests more
// than 32 groups deep or refers back to a group: VELMDiskRegexMatch takes
// it as one that does not compile.
bool RegexFits(const char *pattern, int cflags);

}  // namespace velm_disk
