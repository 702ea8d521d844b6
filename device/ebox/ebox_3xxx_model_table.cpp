/*
 * Holds the per-model features of the 3xxx chip family and finds a row either by model name or by
 * display name. Each display name is the model name with VELM_EBOX_DISPLAY_PREFIX in front. The
 * display lookup passes the display name through EBoxModelNameOfDisplay and then searches by name.
 */
#include "ebox/ebox_model_table.h"

// Code in the library uses furtherChips to choose status pin 6 over 3 and fan pin 6 over 1, and
// swapFanBits02 to exchange fan bits 0 and 2. For example, EBX-A01 and EBX-A02 swap these bits,
// and EBX-A03 does not.
const EBox3xxxModelRow EBox3xxxModelTable[EBox3xxxModelCount] = {
    // name, display name, further chips, power button, redundant power, fan failure, disks per chip, fans, fan pin, swap 0/2
    {"EBX-A01", VELM_EBOX_DISPLAY_PREFIX "EBX-A01", true, false, false, EBoxFanErrPerFan, 3, 4, 6, true},
    {"EBX-A02", VELM_EBOX_DISPLAY_PREFIX "EBX-A02", true, false, true, EBoxFanErrPerFan, 3, 4, 6, true},
    {"EBX-A03", VELM_EBOX_DISPLAY_PREFIX "EBX-A03", true, false, false, EBoxFanErrPerFan, 3, 4, 6, false},
    {"EBX-A04", VELM_EBOX_DISPLAY_PREFIX "EBX-A04", false, true, false, EBoxFanErrPerFan, 5, 2, 1, false},
    {"EBX-A05", VELM_EBOX_DISPLAY_PREFIX "EBX-A05", false, true, false, EBoxFanErrPerFan, 4, 3, 1, false},
    {"EBX-A06", VELM_EBOX_DISPLAY_PREFIX "EBX-A06", false, true, false, EBoxFanErrAnyFan, 2, 1, 4, false},
    {"EBX-A07", VELM_EBOX_DISPLAY_PREFIX "EBX-A07", false, false, false, EBoxFanErrAnyFan, 4, 1, 4, false},
    {"EBX-A08", VELM_EBOX_DISPLAY_PREFIX "EBX-A08", false, false, false, EBoxFanErrAnyFan, 4, 1, 4, false},
    {"EBX-A09", VELM_EBOX_DISPLAY_PREFIX "EBX-A09", false, false, false, EBoxFanErrAnyFan, 5, 1, 4, false},
    {"EBX-A10", VELM_EBOX_DISPLAY_PREFIX "EBX-A10", false, false, false, EBoxFanErrAnyFan, 5, 1, 4, false},
};

// Callers treat a null row as an unknown model.
const EBox3xxxModelRow *EBox3xxxModelFind(const char *name)
{
    return EBoxModelRowOf(EBox3xxxModelTable, name);
}

const EBox3xxxModelRow *EBox3xxxModelFindDisplay(const char *display)
{
    return EBox3xxxModelFind(EBoxModelNameOfDisplay(display));
}
