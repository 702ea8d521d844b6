#include "m2.h"

// Rows 0 and 1 share the switch and differ only in bits 7 to 10 of the
// word at 0x420 of its configuration space.
const M2CardIdRow M2CardIdTable[4] = {
    {M2CardModelA, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 0},
    {M2CardModelB, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 1},
    {M2CardModelC, 8, 5, 2, "0x1b21", "0x2824", "0x6d2a", "0x2002", 0, 0, 0, 0},
    {M2CardModelD, -1, 5, -1, "0x1b21", "0x2824", "0x6d2a", "0x3001", 0, 0, 0, 0},
};
