// The built-in expansion-unit models.  A unit's model is the "Unique" of
// its port-multiplier host, compared exactly with the names of its chip
// family's table; its display name is "Velmorix-" and the name.
#pragma once

#include <cstddef>
#include <cstring>

#define VELM_EBOX_DISPLAY_PREFIX "Velmorix-"

// One model of the second chip family ("9705" chips).
struct EBox9705ModelRow {
    const char *name;
    const char *display;
    // The unit has further chips that carry operations; the model device
    // tree then tells its disk bays apart.
    bool furtherChips;
    bool redundantPower;     // power-supply state and buzzer (main chip)
    int disksPerChip;
    int fans;
    bool writeSwapBits23;    // pin-20 words swap data bits 2 and 3
    bool readSwapBits01;     // pin-20 values swap bits 0 and 1
};

enum { EBox9705ModelCount = 10 };

// Rows B1 to B10, in that order.
extern const EBox9705ModelRow EBox9705ModelTable[EBox9705ModelCount];

// How a first-family unit tells that a fan failed.
enum EBox3xxxFanErrKind : int {
    EBoxFanErrPerFan = 0,    // one input bit per fan
    EBoxFanErrAnyFan = 1,    // two bits for all fans together
};

// One model of the first chip family ("3726" and "3826" chips).
struct EBox3xxxModelRow {
    const char *name;
    const char *display;
    bool furtherChips;       // further chips carry operations (status pin 6)
    bool powerButton;        // power-button and mode-switch operations
    bool redundantPower;     // power-supply state and buzzer
    int fanErrKind;          // EBox3xxxFanErrKind
    int disksPerChip;
    int fans;
    int fanErrPin;
    bool swapFanBits02;
};

enum { EBox3xxxModelCount = 10 };

// Rows A1 to A10, in that order.
extern const EBox3xxxModelRow EBox3xxxModelTable[EBox3xxxModelCount];

// The row whose name equals name exactly, or NULL.
const EBox3xxxModelRow *EBox3xxxModelFind(const char *name);
const EBox9705ModelRow *EBox9705ModelFind(const char *name);
// The row whose display name is display, or NULL.  Names are compared
// whole: none is a leading part of another, and a cut name is no model.
const EBox3xxxModelRow *EBox3xxxModelFindDisplay(const char *display);
const EBox9705ModelRow *EBox9705ModelFindDisplay(const char *display);

// The row of a family's table whose name equals name exactly, or NULL (for
// a NULL name too); the model name in a display name, or NULL for a NULL
// display name or one without the prefix.
template <typename Row, size_t N>
const Row *EBoxModelRowOf(const Row (&table)[N], const char *name)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (const Row &row : table) {
        if (strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

inline const char *EBoxModelNameOfDisplay(const char *display)
{
    const size_t prefix = strlen(VELM_EBOX_DISPLAY_PREFIX);
    if (display == nullptr || strncmp(display, VELM_EBOX_DISPLAY_PREFIX, prefix) != 0) {
        return nullptr;
    }
    return display + prefix;
}
