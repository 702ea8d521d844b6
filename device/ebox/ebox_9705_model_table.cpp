/*
 * Holds the per-model features of the 9705 chip family and finds a row by model name, or by
 * display name after EBoxModelNameOfDisplay maps it back to the model name.
 */
#include "ebox/ebox_model_table.h"

// Only EBX-B08 sets the pin-20 write swap, while EBX-B01, EBX-B02 and EBX-B08 set the read swap.
// So B01 and B02 swap on reads but not on writes. Each display name is the model name with
// VELM_EBOX_DISPLAY_PREFIX in front.
const EBox9705ModelRow EBox9705ModelTable[EBox9705ModelCount] = {
    // name, display name, further chips, redundant power, disks per chip, fans, pin-20 write swap, pin-20 read swap
    {"EBX-B01", VELM_EBOX_DISPLAY_PREFIX "EBX-B01", true, false, 3, 4, false, true},
    {"EBX-B02", VELM_EBOX_DISPLAY_PREFIX "EBX-B02", true, true, 3, 4, false, true},
    {"EBX-B03", VELM_EBOX_DISPLAY_PREFIX "EBX-B03", true, false, 3, 3, false, false},
    {"EBX-B04", VELM_EBOX_DISPLAY_PREFIX "EBX-B04", true, true, 3, 3, false, false},
    {"EBX-B05", VELM_EBOX_DISPLAY_PREFIX "EBX-B05", true, false, 3, 2, false, false},
    {"EBX-B06", VELM_EBOX_DISPLAY_PREFIX "EBX-B06", true, false, 3, 2, false, false},
    {"EBX-B07", VELM_EBOX_DISPLAY_PREFIX "EBX-B07", true, false, 3, 2, false, false},
    {"EBX-B08", VELM_EBOX_DISPLAY_PREFIX "EBX-B08", false, false, 4, 3, true, true},
    {"EBX-B09", VELM_EBOX_DISPLAY_PREFIX "EBX-B09", false, false, 4, 3, false, false},
    {"EBX-B10", VELM_EBOX_DISPLAY_PREFIX "EBX-B10", false, false, 5, 2, false, false},
};

// Callers treat a null row as an unknown model.
const EBox9705ModelRow *EBox9705ModelFind(const char *name)
{
    return EBoxModelRowOf(EBox9705ModelTable, name);
}

const EBox9705ModelRow *EBox9705ModelFindDisplay(const char *display)
{
    return EBox9705ModelFind(EBoxModelNameOfDisplay(display));
}
