#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"

int VELMEBoxChipFanNumGet(EBoxUnitHandle *h)
{
    if (h == nullptr || velm_ebox::gate(h) != 1 || h->UniqueGet == nullptr) {
        return -1;
    }
    const char *display = h->UniqueGet(h);
    if (const EBox3xxxModelRow *a = EBox3xxxModelFindDisplay(display)) {
        return a->fans;
    }
    if (const EBox9705ModelRow *b = EBox9705ModelFindDisplay(display)) {
        return b->fans;
    }
    return -1;
}
