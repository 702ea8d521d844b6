/*
 * Firmware and serial of a disk with raw 1, so no masking.
 */
#include "smartctl.h"

int SmartFirmAndSerialRead(const char *disk, char *fw, int fwSize, char *serial, int serialSize)
{
    return DoSmartFirmAndSerialRead(disk, fw, fwSize, serial, serialSize, 1);
}
