// Expansion-unit unit operations of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "ebox/ebox_host_info.h"

// The slots of a unit handle: most pass the call to the unit's first chip;
// the LED, error and disk-list operations walk the whole chain.
unsigned int VELMEBoxUnitGpioPinEncode(EBoxUnitHandle *u, int pin);
int VELMEBoxUnitReadGpio(EBoxUnitHandle *u, int pin, unsigned int *value);
int VELMEBoxUnitWriteGpio(EBoxUnitHandle *u, unsigned int word);
int VELMEBoxUnitIsPowerOn(EBoxUnitHandle *u, const unsigned int *inputs);
int VELMEBoxUnitWhichFanErr(EBoxUnitHandle *u, unsigned int *inputs);
int VELMEBoxUnitFanspeedGet(EBoxUnitHandle *u);
const char *VELMEBoxUnitUniqueGet(EBoxUnitHandle *u);
int VELMEBoxUnitPowerControl(EBoxUnitHandle *u, int on);
int VELMEBoxUnitLedRaidReadyControl(EBoxUnitHandle *u, int state);
int VELMEBoxUnitFanControl(EBoxUnitHandle *u, int level);
int VELMEBoxUnitFanNumGet(EBoxUnitHandle *u);
int VELMEBoxUnitPsuBuzzerMute(EBoxUnitHandle *u);
int VELMEBoxUnitPowerBtnDisableSet(EBoxUnitHandle *u, int disable);
int VELMEBoxUnitIsPowerBtnDisabled(EBoxUnitHandle *u);
int VELMEBoxUnitSwitchModeGet(EBoxUnitHandle *u);
int VELMEBoxUnitDeepSleepLedCtl(EBoxUnitHandle *u, int on);
int VELMEBoxUnitRedundantPowerStatGet(EBoxUnitHandle *u, int *flags);
int VELMEBoxUnitIsSupportPowerBtnDisable(EBoxUnitHandle *u);
int VELMEBoxUnitLedDiskLight(EBoxUnitHandle *u, int on);
int VELMEBoxUnitLedDiskStatusAllControl(EBoxUnitHandle *u, int status);
int VELMEBoxUnitErrorProcessGet(EBoxUnitHandle *u, int *inError);
int VELMEBoxUnitDiskPathGet(EBoxUnitHandle *u, char *buf, int size);
int VELMEBoxUnitLedDiskStatusIndexControl(EBoxUnitHandle *u, int status, int index);
int VELMEBoxUnitLedDiskStatusControl(EBoxUnitHandle *u, int status, int slot);
int VELMEBoxUnitDiskNumGet(EBoxUnitHandle *u);
int VELMEBoxUnitDiskCountGet(EBoxUnitHandle *u);
int VELMEBoxUnitWait(EBoxUnitHandle *u);
int VELMEBoxUnitSignal(EBoxUnitHandle *u);
