// Expansion-unit GPIO, locks and signals of the device library.  The sources of
// the library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// A port-multiplier chip's GPIO lines are driven through its host's
// "velm_pm_gpio" file: a command word is written as "0x%x" text, and after a
// read command the file shows the pin value as the key "gpio".  One SysV
// semaphore per host (key 0x10953726 + host number) serialises the read and
// read-modify-write sequences of all processes.

struct EBoxUnitHandle;

#define VELM_EBOX_SEM_KEY_BASE 0x10953726

// The two file accesses, replaceable for tests and for machines without the
// driver: write(path, text) gives 1 when the whole text went out and the
// file was closed, read(path, value, size) 1 with the non-empty "gpio" text.
// NULL, NULL restores the files.
using VELMEBoxGpioWriteFn = int (*)(const char *path, const char *text);
using VELMEBoxGpioReadFn = int (*)(const char *path, char *value, int size);
void VELMEBoxGpioFileSet(VELMEBoxGpioWriteFn write, VELMEBoxGpioReadFn read);
// The "gpio" text of the file (size bytes); 1, or 0.
int VELMEBoxGpioFileRead(const char *path, char *value, int size);
// Writes the word as "0x%x" (no newline, truncating); 1 only when the whole
// text was written and the file closed, else 0.
int VELMEBoxGpioFileWrite(const char *path, unsigned int word);
// The host semaphore into *semId: created 0600 with value 1, or an existing
// one that root made and owns (narrowed to 0600); 1, or 0.
int VELMEBox3xxxSemGet(EBoxUnitHandle *h, int *semId);
// Take and release the host semaphore (undo, no time limit); 1, or 0.
int VELMEBox3xxxWait(EBoxUnitHandle *h);
int VELMEBox3xxxSignal(EBoxUnitHandle *h);
// One pin read through the handle's ReadGpio / one word written through its
// WriteGpio, with lock inside Wait and Signal; 1, or 0 (0x2D00 when the
// handle lacks the operation).
int VELMEBoxGpioInfoGet(int pin, EBoxUnitHandle *h, unsigned int *value, int lock);
int VELMEBoxGpioInfoSet(EBoxUnitHandle *h, unsigned int word, int lock);
