/*
 * Serial only, masked; the firmware goes to a discarded local buffer.
 */
#include "smartctl.h"

int VELMSmartSerialRead(const char *disk, char *serial, int serialSize)
{
    char fw[32];
    return DoSmartFirmAndSerialRead(disk, fw, sizeof(fw), serial, serialSize, 0);
}
