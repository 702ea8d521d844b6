#include "command_interface.h"
#include "smartctl_internal.h"

const SmartAtaRegs *VELMSmartctlAtaRegsGet(int command)
{
    static const SmartAtaRegs table[] = {
        {0xB0, 1, 0xD8, 0, true, false},   // 0 SMART ENABLE OPERATIONS
        {0xB0, 0, 0xD0, 1, true, true},    // 1 SMART READ DATA
        {0xB0, 1, 0xD1, 1, true, true},    // 2 SMART READ ATTRIBUTE THRESHOLDS
        {0xB0, 6, 0xD5, 1, true, true},    // 3 SMART READ LOG, self-test log
        {0xE5, 0, 0, 0, false, false},     // 4 CHECK POWER MODE
        {0xE3, 0, 0, 0, false, false},     // 5 IDLE
        {0xE0, 0, 0, 0, false, false},     // 6 STANDBY IMMEDIATE
        {0xEC, 0, 0, 1, false, true},      // 7 IDENTIFY DEVICE
        {0xA1, 0, 0, 1, false, true},      // 8 IDENTIFY PACKET DEVICE
    };
    static const SmartAtaRegs logDirectory = {0xB0, 0, 0xD5, 1, true, true};
    if (command >= 0 && command <= SmartCmdPacketIdentify) {
        return &table[command];
    }
    if (command == SmartCmdReadLogDirectory) {
        return &logDirectory;
    }
    return nullptr;
}
