/*
 * Reads a disk's SMART values through its chosen interface; SAS disks get -1 instead.
 */
#include "command_interface.h"
#include "smartctl.h"

int VELMSmartctlReadValues(const char *disk, int fd, unsigned char *values)
{
    SmartCommandInterface iface = VELMSmartctlCommandInterfaceGet(disk);
    if (iface == sas_command_interface) {
        return -1;
    }
    return iface(fd, SmartCmdReadValues, values);
}
