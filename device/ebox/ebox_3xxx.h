// First chip family operations of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "ebox/ebox_host_info.h"

// Chips with "3726" or "3826": the pin field is the pin shifted left by 7;
// the output word is always written whole.
unsigned int VELMEBox3xxxGpioPinEncode(EBoxUnitHandle *h, int pin);
int VELMEBox3xxxReadGpio(EBoxUnitHandle *h, int pin, unsigned int *value);
int VELMEBox3xxxWriteGpio(EBoxUnitHandle *h, unsigned int word);
int VELMEBox3xxxIsPowerOn(EBoxUnitHandle *h, const unsigned int *inputs);
int VELMEBox3xxxAllInputInfoGet(EBoxUnitHandle *h, unsigned int *word);
int VELMEBox3xxxLedDiskStatusControl(EBoxUnitHandle *h, int status, int index);
int VELMEBox3xxxLedDiskStatusAllControl(EBoxUnitHandle *h, int status);
int VELMEBox3xxxLedRaidReadyControl(EBoxUnitHandle *h, int state);
int VELMEBox3xxxFanControl(EBoxUnitHandle *h, int level);
int VELMEBox3xxxFanspeedGet(EBoxUnitHandle *h);
int VELMEBox3xxxPowerControl(EBoxUnitHandle *h, int on);
int VELMEBox3xxxRedandantPowerStatGet(EBoxUnitHandle *h, int *flags);
int VELMEBox3xxxPsuBuzzerMute(EBoxUnitHandle *h);
int VELMEBox3xxxWhichFanErr(EBoxUnitHandle *h, unsigned int *inputs);
int VELMEBox3xxxFanErrGet(EBoxUnitHandle *h, unsigned int *inputs);
int VELMEBox3826IsPowerbtnDisabled(EBoxUnitHandle *h);
int VELMEBox3826PowerBtnDisableSet(EBoxUnitHandle *h, int disable);
int VELMEBox3826SwitchModeGet(EBoxUnitHandle *h);
// Hold times of the power pulse in microseconds (switching on, off).
unsigned int VELMEBoxPulseHoldUs(int on);
// Seam for tests: one hold of 0 to 10 s (in microseconds) that replaces both,
// so that tests need not wait; anything else (-1) restores the real holds.
// Returns the setting it replaces.  The shipped program never calls it.
long VELMEBoxPulseHoldUsSet(long us);
