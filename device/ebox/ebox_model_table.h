// The built-in expansion-unit models.  A unit's model is the "Unique" of
// its port-multiplier host, compared exactly with the names of its chip
// family's table; its display name is "Velmorix-" and the name.
#pragma once

// One model of the second chip family ("9705" chips).
struct EBox9705ModelRow {
    const char *name;
    // The unit has further chips that carry operations; the model device
    // tree then tells its disk bays apart.
    bool furtherChips;
};

enum { EBox9705ModelCount = 10 };

// Rows B1 to B10, in that order.
extern const EBox9705ModelRow EBox9705ModelTable[EBox9705ModelCount];
