#include "ebox/ebox_model_table.h"

const EBox9705ModelRow EBox9705ModelTable[EBox9705ModelCount] = {
    {"EBX-B01", true},
    {"EBX-B02", true},
    {"EBX-B03", true},
    {"EBX-B04", true},
    {"EBX-B05", true},
    {"EBX-B06", true},
    {"EBX-B07", true},
    {"EBX-B08", false},
    {"EBX-B09", false},
    {"EBX-B10", false},
};
