#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

namespace {

// What each setting makes of its value: -1 to go on with *set, else the
// result of the operation at once (0 with the error set).
using Bits9705 = int (*)(EBoxUnitHandle *h, int value, unsigned int *set);

int deepSleepLedBits(EBoxUnitHandle *, int on, unsigned int *set)
{
    *set = on != 0 ? 0x80u : 0u;
    return -1;
}

int diskLightBits(EBoxUnitHandle *, int on, unsigned int *set)
{
    // Bit 6 set keeps the activity light off.
    *set = on != 0 ? 0u : 0x40u;
    return -1;
}

int fanBits(EBoxUnitHandle *, int level, unsigned int *set)
{
    if (level < 1 || level > 9) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    *set = level == 1 ? 3u : level <= 4 ? 2u : level == 5 ? 1u : 0u;
    return -1;
}

int raidReadyBits(EBoxUnitHandle *, int state, unsigned int *set)
{
    switch (state) {
    case 0: *set = 0u; break;
    case 1: *set = 0x4u; break;
    case 2: *set = 0x8u; break;
    case 5: *set = 0xCu; break;
    default:
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    return -1;
}

// A button already in the wanted state is left alone.
int powerButtonBits(EBoxUnitHandle *h, int disable, unsigned int *set)
{
    int now = velm_ebox::powerButtonCheck(h, &disable, true);
    *set = disable ? 0x20u : 0u;
    return now;
}

int diskStatusAllBits(EBoxUnitHandle *, int status, unsigned int *set)
{
    if (status != 3 && status != 4) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    *set = status == 4 ? 0x1Fu : 0u;
    return -1;
}

// One row a setting, in the order of Output9705: the result in the error
// state, whether an unreadable state sets 0x2A00, the pin, the bits it
// owns there, and the value's bits.
struct Output9705Row {
    int inError;
    bool unreadableCode;
    int pin;
    unsigned int bits;
    Bits9705 bitsFor;
};

const Output9705Row kOutputs9705[] = {
    {0, true, 17, 0x80u, deepSleepLedBits},    // DeepSleepLed
    {0, true, 17, 0x40u, diskLightBits},       // DiskLight
    {1, true, 20, 0x3u, fanBits},              // Fan
    {1, true, 20, 0xCu, raidReadyBits},        // RaidReady
    {1, true, 20, 0x20u, powerButtonBits},     // PowerButton
    {1, false, 17, 0x1Fu, diskStatusAllBits},  // DiskStatusAll
};

}  // namespace

int velm_ebox::setOutput9705(EBoxUnitHandle *h, Output9705 which, int value)
{
    const Output9705Row &row = kOutputs9705[static_cast<int>(which)];
    int result = 0;
    if (!prelude9705(h, 0, row.inError, row.unreadableCode, &result)) {
        return result;
    }
    unsigned int set = 0;
    int now = row.bitsFor(h, value, &set);
    if (now >= 0) {
        return now;
    }
    unsigned int field = 0;
    if (!pinField9705(h, row.pin, &field)) {
        return 0;
    }
    return modify9705(h, row.pin, field, row.bits, set);
}
