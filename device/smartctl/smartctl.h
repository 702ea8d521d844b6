// SMART and firmware/serial read of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// One SMART attribute in text form; any text may be NULL.  The status
// debugging override fills name, value, worst and raw.
struct SmartAttr {
    char *id;
    char *name;
    char *value;
    char *worst;
    char *threshold;
    char *raw;
    SmartAttr *next;
};

// Frees every record of the list and its texts; NULL allowed.
void VELMSmartctlAttrListFree(SmartAttr *list);

// The firmware revision and the serial number of a disk (ATA IDENTIFY, the
// SCSI serial page and INQUIRY, or the NVMe controller data).  The serial
// loses its outer blanks and quotes and has "_" for each inner blank; with
// raw 0 the masking rule of the maker's own hard disks applies.  Buffers of
// at least 8 (firmware) and 20 (serial) bytes; longer texts are cut to
// size - 1 characters.  Runs with root rights.  0, or -1.
int DoSmartFirmAndSerialRead(const char *disk, char *fw, int fwSize, char *serial, int serialSize, int raw);
// The same without the masking rule.
int SmartFirmAndSerialRead(const char *disk, char *fw, int fwSize, char *serial, int serialSize);
// Only the serial, with the masking rule.
int VELMSmartSerialRead(const char *disk, char *serial, int serialSize);
// The text of an IDENTIFY text field of len bytes (at most 64): characters
// of each word swapped into order, outer blanks dropped.  out must hold
// len + 1 bytes.  Returns out.
char *VELMSmartctlAtaStringFormat(char *out, const unsigned char *field, int len);
// The 8-bit sum of a 512-byte sector (0 for a good IDENTIFY block).
unsigned char VELMSmartctlSectorChecksum(const unsigned char *sector);
// The SMART values (and, when thresholds is given, the thresholds, which
// must sum to 0) of an ATA disk; 0, or -1.
int SmartDataRead(const char *disk, unsigned char *values, unsigned char *thresholds);
// SMART READ DATA through the disk's interface on fd; -1 for a SAS disk.
int VELMSmartctlReadValues(const char *disk, int fd, unsigned char *values);
// Degrees from attribute 194 (respectively 190, the airflow temperature) of
// a SMART data sector; -1 when absent.
int VELMSmartctlTemperatureGet(const unsigned char *values);
int VELMSmartctlAirflowTemperatureGet(const unsigned char *values);
// The raw value of a 12-byte attribute entry (only the lowest byte for the
// temperatures 190 and 194), also written as decimal text into out (16
// bytes); -1 for a NULL argument.
long long VELMSmartctlAttribRawValueParse(char *out, const unsigned char *entry);
