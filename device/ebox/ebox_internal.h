// Private helpers of the expansion-unit code.
#pragma once

#include "ebox/ebox_host_info.h"
#include "ebox/ebox_model_table.h"
#include "qarnc_err.h"

#include <initializer_list>
#include <type_traits>

namespace velm_ebox {

// A unit's operation that its first chip does: the chip's op with args, or
// none for a NULL unit, a unit without a chip or a chip without the op.
template <typename Result, typename... Params, typename... Args>
Result onChip(EBoxUnitHandle *u, Result (*EBoxUnitHandle::*op)(EBoxUnitHandle *, Params...),
              std::type_identity_t<Result> none, Args... args)
{
    EBoxUnitHandle *chip = u != nullptr ? u->chip : nullptr;
    if (chip == nullptr || chip->*op == nullptr) {
        return none;
    }
    return (chip->*op)(chip, args...);
}

// The GPIO file accesses in use (the files, or what a test set).
int gpioWriteText(const char *path, const char *text);
int gpioReadText(const char *path, char *value, int size);

// A copy of src into dst (size bytes), cut to fit; nothing for size < 1.
void copyCut(char *dst, int size, const char *src);

// The error-state gate of the chip operations: 1 when the handle may go on
// (no gate, or not in the error state), 0 in the error state, -1 when the
// state cannot be read.
int gate(EBoxUnitHandle *h);

// The start of a gated first-family operation: 1 to go on; else 0 with
// *result: failure for NULL or a state that cannot be read, inError in
// the error state.
int gated(EBoxUnitHandle *h, int failure, int inError, int *result);

// The power state of a first-family handle (its IsPowerOn with inputs):
// -1, with "IsPowerOn is not implemented" logged at site, when it has none.
int powerState(EBoxUnitHandle *h, const unsigned int *inputs, QARNCLogSite site);

// One step on the host semaphore of a first-family handle (-1 takes it, 1
// gives it back), the set looked up first where the handle has none yet;
// 1, or 0 with the failure logged at site.
int semStep3xxx(EBoxUnitHandle *h, short step, QARNCLogSite site);

// Takes the handle's semaphore (Wait, where it has one) and gives it back
// (Signal): false when it could not be taken.  A failure is logged at site
// ("Wait fail", "Signal fail"), or recorded there (0x2A00) when record.
bool semWait(EBoxUnitHandle *h, bool record, QARNCLogSite site);
void semSignal(EBoxUnitHandle *h, bool record, QARNCLogSite site);

// step's result, run under the handle's semaphore; 0 without running it
// when the semaphore cannot be taken (semWait and semSignal tell how).
template <typename Step>
int underSemaphore(EBoxUnitHandle *h, bool record, QARNCLogSite site, Step step)
{
    if (!semWait(h, record, site)) {
        return 0;
    }
    int result = step();
    semSignal(h, record, site);
    return result;
}

// Writes each of words as the output word in turn (VELMEBoxGpioInfoSet),
// pausing pauseUs between two: 1, or 0 at the first that is not written
// (recorded at site, 0x2A00, when record).
int writeWords(EBoxUnitHandle *h, std::initializer_list<unsigned int> words, unsigned int pauseUs, bool record,
               QARNCLogSite site);

// A number of a chip's model by the display name that the chip gives: the
// first family's row field, or the second's; -1 for a NULL or gated
// handle, one without UniqueGet, or a name of neither table.
int chipModelNumber(EBoxUnitHandle *h, int EBox3xxxModelRow::*first, int EBox9705ModelRow::*second);

// One value of the host's information file (VELMEBoxHostInfoValueGet) into
// buf (at least 32 bytes): 1, or 0 ("Failed to get KEY of host N" logged
// at site when the value cannot be read).
int hostInfoValue(EBoxUnitHandle *h, const char *key, char *buf, int size, QARNCLogSite site);

// An identity of the scanned host as the chip handle's get reads it, into
// buf and, cut to fit, the record's field: 1, or 0 for NULL, a handle
// without that get or one it cannot read.
int hostInfoIdFill(EBoxHostInfo *info, int (*EBoxUnitHandle::*get)(EBoxUnitHandle *, char *, int),
                   char (EBoxHostInfo::*field)[32], char *buf, int size);

// Splits a non-empty comma-separated list into *list; 1, or 0.
int splitDevices(const char *text, SzList **list);

// The read-modify-write of a first-family output word under the host
// semaphore: the input word with clear cleared and set set is written
// whole; 1, or 0.  setErrors: failures of Wait and Signal set 0x2A00
// instead of logging.
int modify3xxx(EBoxUnitHandle *h, unsigned int clear, unsigned int set, bool setErrors);

// The same for one second-family output pin (17 or 20): only bits 0-7 of
// the value read are kept, and pin 20's pulse bit is cleared.  field is the
// pin's field.
int modify9705(EBoxUnitHandle *h, int pin, unsigned int field, unsigned int clear, unsigned int set);

// The pin field of an output pin of the second family: 1 with *field, or 0
// with the error set (0x2D00 without GpioPinEncode, 0x2A00 for no pin).
int pinField9705(EBoxUnitHandle *h, int pin, unsigned int *field);

// The start of every gated second-family operation (and of the 3826's
// button operations, which start alike): 1 to go on; else 0
// with *result: failure for NULL (0x0D00) or an unreadable state (0x2A00
// when unreadableCode), inError in the error state.
int prelude9705(EBoxUnitHandle *h, int failure, int inError, bool unreadableCode, int *result);

// The settings of a second-family output pin that take one value each.
enum class Output9705 { DeepSleepLed, DiskLight, Fan, RaidReady, PowerButton, DiskStatusAll };

// One such setting, as its public operation does it: the gated start
// (prelude9705), the value checked and turned into the pin's bits, then
// the read-modify-write of those bits (modify9705).  The operation's result.
int setOutput9705(EBoxUnitHandle *h, Output9705 which, int value);

// The power button's wanted state (*disable, made 0 or 1) against the one
// that the handle reads: -1 to go on and change it, else the operation's
// result at once: 1 when the button is in that state already, 0 with the
// error set (0x2D00 without IsPowerBtnDisabled; for an unreadable state
// 0x2A00 when unreadableCode, else what the reader set).
int powerButtonCheck(EBoxUnitHandle *h, int *disable, bool unreadableCode);

// Where a handle finds its unit: its host number, the GPIO and information
// files of the host's directory (info), and the host's semaphore.  false
// when the semaphore could not be had (Semid then -1).
bool placeHandle(EBoxUnitHandle *h, int number, const char *hostDir, const char *info);

// The hex value that the GPIO file gives back after a command: 1 with
// *value, or 0 with 0x2A00.
int gpioFileValue(EBoxUnitHandle *h, unsigned int *value);

// One bit of an input pin as VELMEBoxGpioInfoGet reads it: 0 or 1, or -1
// with 0x2A00.
int inputBit(EBoxUnitHandle *h, int pin, int bit);

// Sleeps for us microseconds (across signals).
void pause(unsigned int us);

// The pulse hold that a test set for both directions (VELMEBoxPulseHoldUsSet),
// or -1 for the real holds.
long pulseTestHoldUs();

}  // namespace velm_ebox
