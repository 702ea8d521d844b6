// Serial numbers of the device library.  The sources of the library and of the
// installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

#define VELM_KERNEL_SERIAL "/proc/sys/kernel/velm_serial"
#define VELM_KERNEL_CUSTOM_SERIAL "/proc/sys/kernel/velm_custom_serial"
#define VELM_CHASSIS_SERIAL_FILE "/tmp/velm-chassis-serial-number"
#define VELM_DORX_SERIAL_FILE "/usr/velm/etc/velmdorx/serial"

// The kinds of VELMDsinfoGetSerialNumber.
enum SerialNumberKind : int {
    SerialNumberPlain = 0,
    SerialNumberCustom = 1,
};

// The one signature of the serial-number getters, so that a caller can hold
// the one it chose: the serial number as text (at most 35 characters) into
// buf of size bytes; 0, or -1.
using SerialNumberGetter = int (*)(char *buf, int size);

// The kernel's serial number of a kind.  0, or -1 (0x0D00 bad arguments or
// a number that does not fit, buf then zeroed; open and read failures and a
// kind other than 0 or 1 leave the error record alone).
int VELMDsinfoGetSerialNumber(char *buf, int size, int kind);
// HA-aware getters: the pair's serial number while HA runs, -1 on a
// dual-head system without HA, else the appliance's own.
int VELMSerialNumberGet(char *buf, int size);
int VELMCustomSerialNumberGet(char *buf, int size);
// The appliance's own serial numbers.
int VELMSerialNumberBasicGet(char *buf, int size);
int VELMCustomSerialNumberBasicGet(char *buf, int size);
// The first line of the chassis serial file (only as root left it), trimmed
// and cut to the buffer.  0, or -1 (0x0D00, 0x0900, 0x0A00).
int VELMDsinfoGetChassisSerialNumber(char *buf, int size);
// 0: this system is no virtual instance.
int VELMIsDorx();
// The virtual instance's serial number, as the kernel's is read.  0, or -1
// (0x0D00, 0x0900, 0x0A00).
int VELMDorxGetSerialNumber(char *buf, int size);
