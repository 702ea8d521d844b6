// Second chip family operations of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "ebox/ebox_host_info.h"

// Chips with "9705": every word carries a pin field ((pin - 16) << 10 for
// pins 16-30, else 0xFF), data bits 0-7 and control bits 8-9.
unsigned int VELMEBox9705GpioPinEncode(EBoxUnitHandle *h, int pin);
int VELMEBox9705ReadGpio(EBoxUnitHandle *h, int pin, unsigned int *value);
int VELMEBox9705WriteGpio(EBoxUnitHandle *h, unsigned int word);
int VELMEBox9705IsPowerOn(EBoxUnitHandle *h, const unsigned int *inputs);
int VELMEBox9705WhichFanErr(EBoxUnitHandle *h, unsigned int *inputs);
int VELMEBox9705FanspeedGet(EBoxUnitHandle *h);
int VELMEBox9705FanControl(EBoxUnitHandle *h, int level);
int VELMEBox9705LedRaidReadyControl(EBoxUnitHandle *h, int state);
int VELMEBox9705LedDiskStatusControl(EBoxUnitHandle *h, int status, int index);
int VELMEBox9705LedDiskStatusAllControl(EBoxUnitHandle *h, int status);
int VELMEBox9705PowerControl(EBoxUnitHandle *h, int on);
int VELMEBox9705RedandantPowerStatGet(EBoxUnitHandle *h, int *flags);
int VELMEBox9705PsuBuzzerMute(EBoxUnitHandle *h);
int VELMEBox9705IsPowerbtnDisabled(EBoxUnitHandle *h);
int VELMEBox9705PowerBtnDisableSet(EBoxUnitHandle *h, int disable);
int VELMEBox9705SwitchModeGet(EBoxUnitHandle *h);
int VELMEBox9705DeepSleepLedCtl(EBoxUnitHandle *h, int on);
int VELMEBox9705LedDiskLight(EBoxUnitHandle *h, int on);
